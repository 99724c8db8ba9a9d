# shellcheck shell=bash disable=SC2154,SC2034,SC2016
# The MSI under wine, sourced by e2e.sh: installed silently as a user would
# (msiexec /i ... /qn), quorvel then found on the PATH the installer set;
# after the suite, upgraded in place by a newer version and uninstalled, the
# user's own PATH entries and configuration kept.
# Uses e2e.sh's wine, tmp, home_unix, home_win, winpath, check, eq and has;
# sets exe to the installed quorvel.exe.

app_unix="$home_unix/AppData/Local/Programs/quorvel"
app_win="$home_win\\AppData\\Local\\Programs\\quorvel"
# An entry the user had before: it must survive install, upgrade and uninstall.
own_entry='C:\my tools'

msi_property() { msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"; }

# win ARGS...: a Windows program in the prefix; sets rc, out and err.
win() {
  "$wine" "$@" </dev/null >"$tmp/out" 2>"$tmp/err"
  rc=$?
  out="$(tr -d '\r' <"$tmp/out")"
  err="$(tr -d '\r' <"$tmp/err")"
}

# The user's PATH as the registry holds it, one entry a line, empty ones
# dropped (wine's msiexec leaves the separator of an entry it takes out).
user_path() {
  "$wine" reg query 'HKCU\Environment' /v PATH </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n' | sed '/^$/d'
}
# path_count ENTRY: how often the user's PATH names ENTRY (with or without
# the trailing backslash).
path_count() { user_path | sed 's/\\$//' | grep -c -x -F "$1"; }

# uninstall_entry PRODUCT_CODE: the entry in Installed apps, wherever this
# Windows keeps per-user ones.
uninstall_entry() {
  local root
  for root in HKCU HKLM; do
    "$wine" reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" </dev/null 2>/dev/null |
      tr -d '\r' | sed -n 's/^ *\(DisplayName\|DisplayVersion\|Publisher\) *REG_SZ *\(.*\)$/\1=\2/p'
  done
}

installed_files() { (cd "$app_unix" 2>/dev/null && find . -type f | sort); }

# on_path: where cmd.exe's PATH search, in a new process, finds quorvel.exe
# (nothing when it finds none).
on_path() {
  win cmd /c 'for %i in (quorvel.exe) do @echo [%~$PATH:i]'
  out="${out#[}" out="${out%]}"
}
# quorvel run by name: found through the PATH a new process gets, and run.
# Run from where the search found it: wine's cmd gives up its command search
# at an empty PATH entry, which wine's msiexec leaves where it took an entry
# out (Windows' takes the separator too), and reports success.
t_on_path() {
  on_path && eq "$out" "$app_win\\quorvel.exe" || return 1
  win cmd /c 'for %i in (quorvel.exe) do @%~$PATH:i help' && has "$out" "Usage:"
}
# Right after the install, cmd.exe also finds it by name itself, and it
# names its version, commit and platform.
t_by_name() {
  win cmd /c quorvel --version && has "$out" "(commit " && has "$out" ", windows-" || return 1
  t_on_path
}

t_install() {
  win reg add 'HKCU\Environment' /v PATH /t REG_EXPAND_SZ /d "$own_entry" /f || return 1
  win msiexec /i "$(winpath "$msi")" /qn || return 1
  eq "$(installed_files | tr '\n' ' ')" \
    "$(msiextract -l "$msi" | sed 's|.*/quorvel/|./|' | sort | tr '\n' ' ')" &&
    [[ -s "$app_unix/quorvel.exe" && -s "$app_unix/quorvel.txt" && -s "$app_unix/quorvel.ps1" ]] &&
    ls "$app_unix"/licenses/*.txt >/dev/null &&
    eq "$(path_count "$app_win")" 1 && eq "$(path_count "$own_entry")" 1
}
t_install_entry() {
  local code version
  code="$(msi_property "$msi" ProductCode)" version="$(msi_property "$msi" ProductVersion)"
  eq "$(uninstall_entry "$code")" $'DisplayName=quorvel\nDisplayVersion='"$version"$'\nPublisher=The quorvel authors'
}

install_checks() {
  check "msi: installs silently into %LOCALAPPDATA%\\Programs\\quorvel, appends it to the user's PATH" t_install
  check "msi: an uninstall entry with version and publisher" t_install_entry
  check "msi: quorvel runs by name from the PATH the installer set" t_by_name
  # The suite runs the program the PATH leads to.
  [[ -s "$app_unix/quorvel.exe" ]] && exe="$app_unix/quorvel.exe"
}

config_state() { (cd "$home_unix/.quorvel" 2>/dev/null && find . -type f -exec sha256sum {} + | sort); }

t_upgrade() {
  local old_code new_code
  old_code="$(msi_property "$msi" ProductCode)" new_code="$(msi_property "$newer_msi" ProductCode)"
  [[ "$old_code" != "$new_code" ]] || { echo "      the newer MSI has the same product code"; return 1; }
  win msiexec /i "$(winpath "$newer_msi")" /qn || return 1
  eq "$(uninstall_entry "$old_code")" "" &&
    eq "$(uninstall_entry "$new_code")" \
      $'DisplayName=quorvel\nDisplayVersion='"$(msi_property "$newer_msi" ProductVersion)"$'\nPublisher=The quorvel authors' &&
    eq "$(path_count "$app_win")" 1 && eq "$(path_count "$own_entry")" 1 && [[ -s "$app_unix/quorvel.exe" ]] && t_on_path
}

t_uninstall() {
  win msiexec /x "$(winpath "$newer_msi")" /qn || return 1
  eq "$(uninstall_entry "$(msi_property "$newer_msi" ProductCode)")" "" && [[ ! -e "$app_unix" ]] &&
    eq "$(path_count "$app_win")" 0 && eq "$(path_count "$own_entry")" 1 &&
    { ! "$wine" reg query 'HKCU\Software\quorvel' </dev/null >/dev/null 2>&1 || { echo "      HKCU\\Software\\quorvel left"; false; }; } &&
    { on_path; eq "$out" ""; }
}

config_before=""
t_config_kept() { [[ -n "$config_before" ]] && eq "$(config_state)" "$config_before"; }

upgrade_uninstall_checks() {
  config_before="$(config_state)"
  check "msi: a newer version upgrades in place" t_upgrade
  check "msi: uninstall removes the files, the PATH entry and the uninstall entry" t_uninstall
  check "msi: uninstall leaves %USERPROFILE%\\.quorvel alone" t_config_kept
}
