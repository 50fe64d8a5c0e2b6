# fish completion for korvel
#
# Verbs, each verb's flags, directories for --app-dir and --dir, files for
# --socket, and for `korvel invoke` the action names that app.yaml declares
# (in --app-dir when it is on the line, else in the current directory).

# The name of each entry of the top-level `actions` list of the manifest $argv[1]:
# a reading of the block style that `korvel init` writes, not a YAML parser.
function __korvel_actions_in
    test -r $argv[1]; or return 0
    awk '
        /^[^[:space:]#-]/ { inlist = ($0 ~ /^actions:[[:space:]]*(#.*)?$/); dash = -1; next }
        !inlist { next }
        {
            line = $0
            sub(/[[:space:]]+#.*$/, "", line)
            match(line, /^[[:space:]]*/); ind = RLENGTH
            rest = substr(line, ind + 1)
            if (rest ~ /^-([[:space:]]|$)/) {
                if (dash < 0) dash = ind
                if (ind != dash) next
                rest = substr(rest, 2)
                match(rest, /^[[:space:]]*/); key = ind + 1 + RLENGTH
                rest = substr(rest, RLENGTH + 1)
            } else if (ind != key) next
            if (match(rest, /^name:[[:space:]]*/)) {
                v = substr(rest, RLENGTH + 1)
                gsub(/^["\047]|["\047][[:space:]]*$/, "", v)
                if (v != "") print v
            }
        }' $argv[1] 2>/dev/null
end

# Succeeds when the word being completed is the action of `korvel invoke`;
# prints the app directory named on the line.
function __korvel_invoke_action_dir
    set -l tokens (commandline -opc)
    test (count $tokens) -ge 2; and test $tokens[2] = invoke; or return 1
    set -l dir .
    set -l i 3
    while test $i -le (count $tokens)
        switch $tokens[$i]
            case --app-dir
                set i (math $i + 1)
                set -q tokens[$i]; and set dir $tokens[$i]
            case '--app-dir=*'
                set dir (string replace -- --app-dir= '' $tokens[$i])
            case --input
                set i (math $i + 1)
            case '-*'
            case '*'
                return 1
        end
        set i (math $i + 1)
    end
    test -n "$dir"; or set dir .
    string match -q -- '~*' $dir; and set dir $HOME(string sub -s 2 -- $dir)
    echo $dir
end

function __korvel_actions
    set -l dir (__korvel_invoke_action_dir); or return 0
    __korvel_actions_in $dir/app.yaml
end

set -l verbs init dev invoke check help
complete -c korvel -f

complete -c korvel -n "not __fish_seen_subcommand_from $verbs" -a init -d 'Scaffold a minimal container app'
complete -c korvel -n "not __fish_seen_subcommand_from $verbs" -a dev -d 'Host the governed-call proxy for one workspace'
complete -c korvel -n "not __fish_seen_subcommand_from $verbs" -a invoke -d 'Re-run one declared action against the local app'
complete -c korvel -n "not __fish_seen_subcommand_from $verbs" -a check -d "Ask the platform whether it would accept this app's manifest"
complete -c korvel -n "not __fish_seen_subcommand_from $verbs" -a help -d 'Show the help'
complete -c korvel -n "not __fish_seen_subcommand_from $verbs" -l version -d 'Print the CLI and bundled proxy versions'
complete -c korvel -n "not __fish_seen_subcommand_from $verbs" -l help -d 'Show the help'

complete -c korvel -n '__fish_seen_subcommand_from init' -l dir -x -a '(__fish_complete_directories)' -d 'Scaffold into this directory'
complete -c korvel -n '__fish_seen_subcommand_from init' -l agent -x -d 'Agent reference for the manifest'
complete -c korvel -n '__fish_seen_subcommand_from init' -l force -d 'Scaffold into a directory that is not empty'
complete -c korvel -n '__fish_seen_subcommand_from init' -l help -d 'Show the usage'

complete -c korvel -n '__fish_seen_subcommand_from dev' -l workspace -x -d 'Workspace to scope this session to'
complete -c korvel -n '__fish_seen_subcommand_from dev' -l app-dir -x -a '(__fish_complete_directories)' -d 'App directory containing app.yaml'
complete -c korvel -n '__fish_seen_subcommand_from dev' -l token -x -d 'Development-session token ($KORVEL_TOKEN)'
complete -c korvel -n '__fish_seen_subcommand_from dev' -l platform -x -d 'Platform base URL ($KORVEL_BASE_URL)'
complete -c korvel -n '__fish_seen_subcommand_from dev' -l socket -r -F -d 'Proxy socket path'
complete -c korvel -n '__fish_seen_subcommand_from dev' -l help -d 'Show the usage'

complete -c korvel -n '__fish_seen_subcommand_from invoke' -l app-dir -x -a '(__fish_complete_directories)' -d 'App directory containing app.yaml'
complete -c korvel -n '__fish_seen_subcommand_from invoke' -l input -x -d 'The action input, JSON'
complete -c korvel -n '__fish_seen_subcommand_from invoke' -l help -d 'Show the usage'
complete -c korvel -n '__fish_seen_subcommand_from invoke; and __korvel_invoke_action_dir >/dev/null' -a '(__korvel_actions)' -d 'Declared action'

complete -c korvel -n '__fish_seen_subcommand_from check' -l workspace -x -d 'Workspace UUID'
complete -c korvel -n '__fish_seen_subcommand_from check' -l app -x -d 'App UUID'
complete -c korvel -n '__fish_seen_subcommand_from check' -l app-dir -x -a '(__fish_complete_directories)' -d 'App directory containing app.yaml'
complete -c korvel -n '__fish_seen_subcommand_from check' -l token -x -d 'Workspace API key ($KORVEL_TOKEN)'
complete -c korvel -n '__fish_seen_subcommand_from check' -l platform -x -d 'Platform base URL ($KORVEL_BASE_URL)'
complete -c korvel -n '__fish_seen_subcommand_from check' -l help -d 'Show the usage'
