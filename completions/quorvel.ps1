# PowerShell completion for quorvel. Load it from your profile ($PROFILE):
#   . "$env:ProgramFiles\quorvel\share\quorvel\quorvel.ps1"     (Windows)
#   . /usr/share/quorvel/quorvel.ps1                             (Linux, macOS)
# Flags may be typed with one dash or two; completion offers the two-dash form.
# Everything lives inside the completer, so the file works dot-sourced or run.

Register-ArgumentCompleter -Native -CommandName quorvel, quorvel.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $commands = [ordered]@{
        'login'   = 'Sign in and save a personal API key'
        'key'     = 'Create, set, show or clear the API key'
        'logout'  = 'Delete the saved configuration'
        'publish' = 'Publish a folder as a document library or repository'
        'update'  = 'Commit, push and report changes'
        'pull'    = 'Fast-forward a working copy from the service'
        'rename'  = 'Rename a document library'
        'list'    = 'List the libraries or repositories you can reach'
        'clone'   = 'Clone a library or repository'
        'capture' = 'Run Codex with prompt capture'
        'whoami'  = 'Show the account of the API key in use'
        'doctor'  = 'Check what quorvel needs, one line each'
        'version' = 'Print the version, commit and platform'
        'help'    = 'Print the usage text, or a command''s help'
    }
    $keyCommands = 'create', 'set', 'show', 'clear', 'unset', 'remove'
    # One line per command: its flags, as the program lists them.
    $flags = @{
        'publish'    = '--allow-secrets --api-key --base-url --code --description --git-name --json --kind --message --name --private --remote --skip-update-rule --tags --yes'
        'update'     = '--allow-secrets --api-key --base-url --kind --message --remote --skip-fragments'
        'pull'       = '--api-key --base-url --branch --merge --remote'
        'list'       = '--api-key --base-url --json --kind'
        'clone'      = '--api-key --base-url --json --kind --name'
        'rename'     = '--api-key --base-url --description --name'
        'login'      = '--base-url --code --email --expires-in-days --name --otp --password --scopes'
        'whoami'     = '--api-key --base-url --json'
        'doctor'     = '--api-key --base-url --json'
        'capture'    = '--api-key --base-url --log-dir --no-install'
        'capture-sync' = '--api-key --base-url --log-dir'
        'key-create' = '--api-key --base-url --email --expires-in-days --json --jwt --name --password --save --scopes'
        'key-set'    = '--base-url --skip-verify --token'
    }
    # Flags that take the next word as their value when written without "=".
    $valueFlags = 'api-key', 'base-url', 'branch', 'code', 'description', 'email', 'expires-in-days',
        'git-name', 'jwt', 'kind', 'log-dir', 'message', 'name', 'password', 'remote', 'scopes', 'tags', 'token'

    function Result([string]$text, [string]$tip, [string]$type = 'ParameterValue') {
        if (-not $tip) { $tip = $text }
        [System.Management.Automation.CompletionResult]::new($text, $text, $type, $tip)
    }
    function Paths([string]$word, [switch]$DirectoriesOnly) {
        $items = @(Get-ChildItem -Path "$word*" -ErrorAction SilentlyContinue)
        if ($DirectoriesOnly) { $items = @($items | Where-Object { $_.PSIsContainer }) }
        foreach ($item in $items) {
            $path = Resolve-Path -Relative -LiteralPath $item.FullName
            if ($path -match '\s') { $path = "'$path'" }
            Result $path $item.FullName 'ProviderItem'
        }
    }
    function FlagValues([string]$flag, [string]$word, [string]$prefix = '') {
        switch ($flag) {
            'kind' {
                'sop', 'repo' | Where-Object { $_ -like "$word*" } | ForEach-Object { Result "$prefix$_" $_ }
            }
            'remote' {
                @(git remote 2>$null) + @('origin', 'quorvel') | Sort-Object -Unique |
                    Where-Object { $_ -like "$word*" } | ForEach-Object { Result "$prefix$_" $_ }
            }
            'log-dir' { Paths $word -DirectoriesOnly }
        }
    }

    # The words before the one being completed, program name left out.
    $words = @($commandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        ForEach-Object { $_.Extent.Text } | Select-Object -Skip 1)

    if ($words.Count -eq 0) {
        $commands.Keys | Where-Object { $_ -like "$wordToComplete*" } |
            ForEach-Object { Result $_ $commands[$_] 'Command' }
        return
    }
    $cmd = $words[0]
    $rest = @($words | Select-Object -Skip 1)
    # help takes a command word, and key's sub-command.
    if ($cmd -eq 'help') {
        if ($rest.Count -eq 0) {
            $commands.Keys | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object { Result $_ $commands[$_] 'Command' }
        } elseif ($rest.Count -eq 1 -and $rest[0] -eq 'key') {
            'create', 'set', 'show', 'clear' | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object { Result $_ $_ 'Command' }
        }
        return
    }
    if ($cmd -eq 'key') {
        if ($rest.Count -eq 0) {
            $keyCommands | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object { Result $_ $_ 'Command' }
            return
        }
        $cmd = "key-$($rest[0])"
        $rest = @($rest | Select-Object -Skip 1)
    }
    if ($cmd -eq 'capture' -and $rest.Count -gt 0 -and $rest[0] -eq 'sync') {
        $cmd = 'capture-sync'
        $rest = @($rest | Select-Object -Skip 1)
    }
    if (-not $flags.ContainsKey($cmd)) { return }

    # "--kind=re"
    if ($wordToComplete -match '^(--?([^=]+)=)(.*)$') {
        $prefix, $flag, $value = $Matches[1], $Matches[2], $Matches[3]
        FlagValues $flag $value $prefix
        return
    }

    # Walk the typed words: where do the flags end, how many positionals are there?
    # Every command takes its flags anywhere but capture, whose words after its target are Codex's.
    $interspersed = $cmd -ne 'capture'
    $positional = 0
    $flagsDone = $false
    $pending = $null
    foreach ($w in $rest) {
        if ($pending) { $pending = $null; continue }
        if ($flagsDone) { $positional++; continue }
        if ($w -eq '--') { $flagsDone = $true; continue }
        if ($w -match '^--?([^=-][^=]*)$') {
            if ($valueFlags -contains $Matches[1]) { $pending = $Matches[1] }
            continue
        }
        if ($w -match '^-.') { continue }
        $positional++
        if (-not $interspersed) { $flagsDone = $true }
    }
    if ($pending) {
        FlagValues $pending $wordToComplete
        return
    }

    if ($wordToComplete -like '-*' -and -not $flagsDone) {
        @($flags[$cmd] -split ' ') + '--help' | Where-Object { $_ -like "$wordToComplete*" } |
            ForEach-Object { Result $_ $_ 'ParameterName' }
        return
    }

    switch ($cmd) {
        { $_ -in 'publish', 'update', 'pull' } { if ($positional -eq 0) { Paths $wordToComplete -DirectoriesOnly } }
        'clone' { if ($positional -eq 1) { Paths $wordToComplete -DirectoriesOnly } }
        'capture' {
            if ($positional -eq 0) {
                'codex' | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object { Result $_ 'Codex command-line agent' }
                'sync' | Where-Object { $_ -like "$wordToComplete*" } | ForEach-Object { Result $_ 'Send the prompts kept while the service was unreachable' }
            } else {
                Paths $wordToComplete
            }
        }
    }
}
