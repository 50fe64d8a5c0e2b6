# bash completion for korvel                                 -*- shell-script -*-
#
# Verbs, each verb's flags, directories for --app-dir and --dir, files for
# --socket, and for `korvel invoke` the action names that app.yaml declares
# (in --app-dir when it is on the line, else in the current directory).
# Self-contained: works with or without the bash-completion package.

# Prints the name of each entry of the top-level `actions` list of the
# manifest $1, one a line. A reading of the block style that `korvel init`
# writes, not a YAML parser: flow-style lists are not seen.
_korvel_actions() {
    [[ -r $1 ]] || return 0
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
        }' "$1" 2>/dev/null
}

_korvel() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local cword=$COMP_CWORD
    COMPREPLY=()

    # "--flag=value" arrives as three words when "=" breaks words.
    local flag=
    if [[ $cur == = ]]; then
        flag=$prev cur=
    elif [[ $prev == = && $cword -ge 2 ]]; then
        flag=${COMP_WORDS[cword-2]}
    elif [[ $prev == -* ]]; then
        flag=$prev
    fi

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'init dev invoke check help --version --help' -- "$cur"))
        return
    fi

    local verb=${COMP_WORDS[1]} flags= valued=
    case $verb in
        init)
            flags='--dir --agent --force --help'
            valued='--dir --agent' ;;
        dev)
            flags='--workspace --app-dir --token --platform --socket --help'
            valued='--workspace --app-dir --token --platform --socket' ;;
        invoke)
            flags='--app-dir --input --help'
            valued='--app-dir --input' ;;
        check)
            flags='--workspace --app --app-dir --token --platform --help'
            valued='--workspace --app --app-dir --token --platform' ;;
        *) return ;;
    esac

    # The value of a flag. dev and check also take one-dash spellings.
    if [[ -n $flag ]]; then
        local name=$flag
        if [[ $verb == dev || $verb == check ]]; then
            name=${flag#-} name=--${name#-}
        fi
        if [[ " $valued " == *" $name "* ]]; then
            case $name in
                --app-dir | --dir)
                    compopt -o filenames 2>/dev/null
                    COMPREPLY=($(compgen -d -- "$cur")) ;;
                --socket)
                    compopt -o filenames 2>/dev/null
                    COMPREPLY=($(compgen -f -- "$cur")) ;;
            esac
            return
        fi
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$flags" -- "$cur"))
        return
    fi

    if [[ $verb == invoke ]]; then
        # The app directory named on the line, and whether an action is
        # already there.
        local dir=. i w have_action=
        for ((i = 2; i < cword; i++)); do
            w=${COMP_WORDS[i]}
            case $w in
                --app-dir)
                    if [[ ${COMP_WORDS[i+1]} == = ]]; then
                        dir=${COMP_WORDS[i+2]}; ((i += 2))
                    else
                        dir=${COMP_WORDS[i+1]}; ((i += 1))
                    fi ;;
                --input)
                    [[ ${COMP_WORDS[i+1]} == = ]] && ((i += 1))
                    ((i += 1)) ;;
                -*) ;;
                *) have_action=1 ;;
            esac
        done
        [[ -n $have_action ]] && return
        [[ $dir == \~* ]] && dir=$HOME${dir#\~}
        local IFS=$'\n'
        COMPREPLY=($(compgen -W "$(_korvel_actions "${dir:-.}/app.yaml")" -- "$cur"))
    fi
} &&
    complete -F _korvel korvel

# ex: filetype=sh
