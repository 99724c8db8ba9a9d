#!/usr/bin/env zsh
# usage: zsh_complete.zsh <folder holding _quorvel> <command line>
# Types the line into an interactive zsh on a pseudo-terminal, presses the
# completion key with the cursor at the end, and prints every match that the
# completion system offered, one a line.
zmodload zsh/zpty || exit 1
local out=$(mktemp) done=$(mktemp -u)
zpty z zsh -f -i
zpty -w z "PROMPT= LISTMAX=100000; fpath=(${(q)1} \$fpath); autoload -U compinit && compinit -u -D"
zpty -w z "zstyle ':completion:*' insert-tab false"
# Every match goes to the file as well as to the completion system.
zpty -w z "compadd() { local -a __m; builtin compadd -A __m \"\$@\"; print -rl -- \$__m >> ${(q)out}; builtin compadd \"\$@\" }"
zpty -w z "zle -C __all complete-word _main_complete; bindkey '^X' __all"
zpty -w z "__fin() { : > ${(q)done} }; zle -N __fin; bindkey '^Y' __fin"
zpty -w z "$2"$'\C-X\C-Y'
# The second key marks the end of the first key's work; wait for it.
for i in {1..400}; do [[ -e $done ]] && break; sleep 0.05; done
zpty -d z
[[ -e $done ]] || { print -u2 "zsh did not finish completing: $2"; rm -f $out; exit 1 }
sort -u $out
rm -f $out $done
