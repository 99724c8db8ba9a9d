# fish completion for quorvel. Installed as
# share/fish/vendor_completions.d/quorvel.fish; or copy it to
# ~/.config/fish/completions/. Flags may be typed with one dash or two;
# completion offers the two-dash form.

set -l __quorvel_commands login key logout publish update pull rename list clone capture whoami doctor version help

# True when the command line is "quorvel <words...>" for the given words.
function __quorvel_on
    set -l tokens (commandline -opc)
    set -e tokens[1]
    for i in (seq (count $argv))
        test (count $tokens) -ge $i; or return 1
        test "$tokens[$i]" = "$argv[$i]"; or return 1
    end
    # "quorvel key" with no sub-command yet is not "quorvel key create".
    if test "$argv[1]" = key; and test (count $argv) -eq 1
        test (count $tokens) -eq 1; or return 1
    end
    return 0
end

# True while flags are still parsed: no "--" and, for commands that take
# their flags first, no positional argument yet.
function __quorvel_in_flags
    set -l tokens (commandline -opc)
    set -l cmd $tokens[2]
    set -l first 3
    if test "$cmd" = key
        set cmd key-$tokens[3]
        set first 4
    else if test "$cmd" = capture; and test "$tokens[3]" = sync
        set cmd capture-sync
        set first 4
    end
    # Every command takes its flags anywhere but capture, whose words after
    # its target are Codex's.
    set -l interspersed 1
    test "$cmd" = capture; and set interspersed 0
    set -l value_flags api-key base-url branch code description email expires-in-days git-name jwt kind log-dir message name password remote scopes tags token
    set -l skip 0
    for t in $tokens[$first..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        test "$t" = --; and return 1
        if string match -qr -- '^-.' $t
            set -l bare (string replace -r -- '^--?' '' $t)
            if not string match -q -- '*=*' $bare; and contains -- $bare $value_flags
                set skip 1
            end
            continue
        end
        test $interspersed -eq 0; and return 1
    end
    return 0
end

# Number of positional arguments typed so far after the command word(s).
function __quorvel_positionals
    set -l tokens (commandline -opc)
    set -l first 3
    test "$tokens[2]" = key; and set first 4
    test "$tokens[2]" = capture; and test "$tokens[3]" = sync; and set first 4
    set -l value_flags api-key base-url branch code description email expires-in-days git-name jwt kind log-dir message name password remote scopes tags token
    set -l n 0
    set -l skip 0
    set -l done 0
    for t in $tokens[$first..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        if test $done -eq 0; and test "$t" = --
            set done 1
            continue
        end
        if test $done -eq 0; and string match -qr -- '^-.' $t
            set -l bare (string replace -r -- '^--?' '' $t)
            if not string match -q -- '*=*' $bare; and contains -- $bare $value_flags
                set skip 1
            end
            continue
        end
        set n (math $n + 1)
    end
    echo $n
end

complete -c quorvel -f

# Command words (capture-hook is run by Codex, not by people).
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a login -d 'Sign in and save a personal API key'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a key -d 'Create, set, show or clear the API key'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a logout -d 'Delete the saved configuration'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a publish -d 'Publish a folder as a document library or repository'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a update -d 'Commit, push and report changes'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a pull -d 'Fast-forward a working copy'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a rename -d 'Rename a document library'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a list -d 'List libraries or repositories'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a clone -d 'Clone a library or repository'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a capture -d 'Run Codex with prompt capture'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a whoami -d 'Show the account of the API key'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a doctor -d 'Check what quorvel needs'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a version -d 'Print the version'
complete -c quorvel -n "not __fish_seen_subcommand_from $__quorvel_commands" -a help -d 'Print the usage text, or a command\'s help'
# help takes a command word, and key's sub-command.
complete -c quorvel -n '__quorvel_on help; and test (count (commandline -opc)) -eq 2' -a (string join ' ' $__quorvel_commands)
complete -c quorvel -n '__quorvel_on help key; and test (count (commandline -opc)) -eq 3' -a 'create set show clear'

# key sub-commands
complete -c quorvel -n '__quorvel_on key' -a create -d 'Create a new API key'
complete -c quorvel -n '__quorvel_on key' -a set -d 'Save an API key you already have'
complete -c quorvel -n '__quorvel_on key' -a show -d 'Show the saved configuration'
complete -c quorvel -n '__quorvel_on key' -a clear -d 'Delete the saved configuration'
complete -c quorvel -n '__quorvel_on key' -a unset -d 'Delete the saved configuration'
complete -c quorvel -n '__quorvel_on key' -a remove -d 'Delete the saved configuration'

# Flags shared by the service commands.
for cmd in publish update pull list clone rename whoami capture doctor
    complete -c quorvel -n "__quorvel_on $cmd; and __quorvel_in_flags" -l api-key -x -d 'Quorvel API key'
    complete -c quorvel -n "__quorvel_on $cmd; and __quorvel_in_flags" -l base-url -x -d 'Git service root URL'
end
for cmd in publish update list clone
    complete -c quorvel -n "__quorvel_on $cmd; and __quorvel_in_flags" -l kind -x -a 'sop repo' -d 'Repository kind'
end
for cmd in update pull
    complete -c quorvel -n "__quorvel_on $cmd; and __quorvel_in_flags" -l remote -x -a '(git remote 2>/dev/null; echo origin; echo quorvel)' -d 'Git remote; auto-detects origin then quorvel'
end

for cmd in publish list clone whoami doctor
    complete -c quorvel -n "__quorvel_on $cmd; and __quorvel_in_flags" -l json -d 'Print one JSON document'
end
complete -c quorvel -n '__quorvel_on key create; and __quorvel_in_flags' -l json -d 'Print one JSON document, the key included'

# publish
set -l c "__quorvel_on publish; and __quorvel_in_flags"
complete -c quorvel -n $c -l code -x -d 'SOP document code; generated when omitted'
complete -c quorvel -n $c -l description -x -d 'Document or repository description'
complete -c quorvel -n $c -l git-name -x -d 'Internal SOP git repository name'
complete -c quorvel -n $c -l message -x -d 'Commit message'
complete -c quorvel -n $c -l name -x -d 'Display name (SOP) or repository name (repo)'
complete -c quorvel -n $c -l private -d 'Create private repository (default true)'
complete -c quorvel -n $c -l remote -x -a '(git remote 2>/dev/null; echo quorvel)' -d 'Git remote name (default quorvel)'
complete -c quorvel -n $c -l skip-update-rule -d 'Do not create UPDATE-RULE.md'
complete -c quorvel -n $c -l tags -x -d 'Comma separated repository tags'
complete -c quorvel -n $c -l yes -d 'Publish without asking first at a terminal'
complete -c quorvel -n $c -l allow-secrets -d 'Commit files that look like they hold secrets (reviewed)'
complete -c quorvel -n '__quorvel_on publish; and test (__quorvel_positionals) -eq 0' -a '(__fish_complete_directories)'

# update
set -l c "__quorvel_on update; and __quorvel_in_flags"
complete -c quorvel -n $c -l message -x -d 'Commit message'
complete -c quorvel -n $c -l skip-fragments -d 'Do not extract this update into experience fragments'
complete -c quorvel -n $c -l allow-secrets -d 'Commit files that look like they hold secrets (reviewed)'
complete -c quorvel -n '__quorvel_on update; and test (__quorvel_positionals) -eq 0' -a '(__fish_complete_directories)'

# pull
complete -c quorvel -n '__quorvel_on pull; and __quorvel_in_flags' -l branch -x -d 'Git branch to pull; defaults to the current branch'
complete -c quorvel -n '__quorvel_on pull; and __quorvel_in_flags' -l merge -d 'Merge the remote commits when both sides have new ones'
complete -c quorvel -n '__quorvel_on pull; and test (__quorvel_positionals) -eq 0' -a '(__fish_complete_directories)'

# clone
complete -c quorvel -n '__quorvel_on clone; and __quorvel_in_flags' -l name -x -d 'SOP document code or repository name'
complete -c quorvel -n '__quorvel_on clone; and test (__quorvel_positionals) -eq 1' -a '(__fish_complete_directories)'

# rename
complete -c quorvel -n '__quorvel_on rename; and __quorvel_in_flags' -l name -x -d 'New SOP document display name'
complete -c quorvel -n '__quorvel_on rename; and __quorvel_in_flags' -l description -x -d 'Optional new SOP document description'

# login
set -l c "__quorvel_on login; and __quorvel_in_flags"
complete -c quorvel -n $c -l base-url -x -d 'Git service root URL'
complete -c quorvel -n $c -l code -x -d 'Email verification code for --otp'
complete -c quorvel -n $c -l email -x -d 'Login email'
complete -c quorvel -n $c -l expires-in-days -x -d 'Expiration in days; 0 means never'
complete -c quorvel -n $c -l name -x -d 'API key name (default quorvel-cli)'
complete -c quorvel -n $c -l otp -d 'Login with an email verification code'
complete -c quorvel -n $c -l password -x -d 'Login password'
complete -c quorvel -n $c -l scopes -x -d 'Comma separated scopes'

# capture, and capture sync
set -l c "__quorvel_on capture; and not __quorvel_on capture sync; and __quorvel_in_flags"
complete -c quorvel -n $c -l log-dir -x -a '(__fish_complete_directories)' -d 'Local fallback output dir'
complete -c quorvel -n $c -l no-install -d 'Do not install the Codex hook before launching'
set -l c "__quorvel_on capture; and not __quorvel_on capture sync; and test (__quorvel_positionals)"
complete -c quorvel -n "$c -eq 0" -a codex -d 'Codex command-line agent'
complete -c quorvel -n "$c -eq 0" -a sync -d 'Send the prompts kept while the service was unreachable'
complete -c quorvel -n "$c -ge 1" -F
complete -c quorvel -n '__quorvel_on capture sync; and __quorvel_in_flags' -l log-dir -x -a '(__fish_complete_directories)' -d 'Prompt capture output dir'

# key create
set -l c "__quorvel_on key create; and __quorvel_in_flags"
complete -c quorvel -n $c -l api-key -x -d 'Existing API key'
complete -c quorvel -n $c -l base-url -x -d 'Git service root URL'
complete -c quorvel -n $c -l email -x -d 'Login email'
complete -c quorvel -n $c -l expires-in-days -x -d 'Expiration in days; 0 means never'
complete -c quorvel -n $c -l jwt -x -d 'Existing JWT token'
complete -c quorvel -n $c -l name -x -d 'API key name (default local-agent)'
complete -c quorvel -n $c -l password -x -d 'Login password'
complete -c quorvel -n $c -l save -d 'Save the created key to local config (default true)'
complete -c quorvel -n $c -l scopes -x -d 'Comma separated scopes'

# key set
set -l c "__quorvel_on key set; and __quorvel_in_flags"
complete -c quorvel -n $c -l base-url -x -d 'Git service root URL'
complete -c quorvel -n $c -l skip-verify -d 'Save without validating the key'
complete -c quorvel -n $c -l token -x -d 'Quorvel API key'
