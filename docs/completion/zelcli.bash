# bash completion for zelcli                                -*- shell-script -*-
#
# Host options are completed only before the command word, the command's
# options only after it, as zelcli takes them. Installed as
# share/bash-completion/completions/zelcli; it needs nothing of the
# bash-completion package.

_zelcli_commands='restartagent startagent stopagent help'
_zelcli_host_options='--server --user --password-file --plugin-dir --messages-dir --output
--timeout --trace --ca-file --plan --quiet --parallel --max-failures --keep-going --wait
--wait-timeout --grace --version --help'
# The host options that take a value (the next word, or after '=').
_zelcli_valued_host_options=' --server --user --password-file --plugin-dir --messages-dir
--output --timeout --trace --ca-file --parallel --max-failures --wait-timeout --grace '
_zelcli_valued_host_options=${_zelcli_valued_host_options//$'\n'/ }
# The command's options, each with its other spelling.
_zelcli_command_options='-m --system -n --node -t --type -f --force -h --help'

# Words that complete cur from a list, one a line in COMPREPLY.
_zelcli_reply_words() {
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}

# The values of host option $1 that complete $2.
_zelcli_host_value() {
    local option=$1 cur=$2
    case $option in
    --output)
        _zelcli_reply_words 'text json' "$cur"
        ;;
    --password-file | --ca-file)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        compopt -o filenames 2>/dev/null
        ;;
    --plugin-dir | --messages-dir)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        compopt -o filenames 2>/dev/null
        ;;
    --server)
        _zelcli_reply_words 'http:// https:// embedded embedded:' "$cur"
        compopt -o nospace 2>/dev/null
        ;;
    *)
        # --user, --timeout, --trace, the counts and seconds: nothing to offer.
        COMPREPLY=()
        ;;
    esac
}

# The codes of the agents under $TOLVENHOME that complete $1.
_zelcli_local_types() {
    local cur=$1 dir code codes=''
    [[ -n ${TOLVENHOME-} && -d $TOLVENHOME/agents ]] || return
    for dir in "$TOLVENHOME"/agents/*/; do
        code=${dir%/}
        code=${code##*/}
        [[ $code =~ ^[a-z0-9]{1,32}$ ]] && codes+=" $code"
    done
    _zelcli_reply_words "$codes" "$cur"
}

_zelcli() {
    COMPREPLY=()
    # The words as zelcli sees them: bash splits a word at the characters of
    # COMP_WORDBREAKS, "--output=json" into "--output" "=" "json",
    # "http://hub:7100" at each ':' and "@targets" after the '@'. Pieces with
    # no blank between them in the line are put together again.
    local -a words=()
    local i w rest piece='' cword=0 blank line=${COMP_LINE-}
    for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
        w=${COMP_WORDS[i]}
        rest=${line#"${line%%[![:space:]]*}"}
        blank=$((${#rest} != ${#line}))
        line=${rest#"$w"}
        if ((i > 0 && !blank)) && [[ $w =~ ^[=:@]+$ || $piece =~ ^[=:@]+$ ]]; then
            words[-1]+=$w
        else
            words+=("$w")
        fi
        piece=$w
        if ((i == COMP_CWORD)); then
            cword=$((${#words[@]} - 1))
        fi
    done
    local cur=${words[cword]-}

    _zelcli_replies "$cur" "$cword" "${words[@]}"

    # bash puts a reply in place of the part of the word after its last break
    # character only: the replies drop what comes before it.
    local k c prefix=''
    for ((k = ${#cur} - 1; k >= 0; k--)); do
        c=${cur:k:1}
        if [[ ($c == = || $c == : || $c == @) && ${COMP_WORDBREAKS-} == *"$c"* ]]; then
            prefix=${cur:0:k+1}
            break
        fi
    done
    if [[ -n $prefix ]]; then
        COMPREPLY=("${COMPREPLY[@]#"$prefix"}")
    fi
    return 0
}

# COMPREPLY for word $1, the word at index $2 of the words that follow.
_zelcli_replies() {
    local cur=$1 cword=$2 i w
    shift 2
    local -a words=("$@")
    local prev=''
    ((cword > 0)) && prev=${words[cword - 1]}

    # The command word: the first word that is neither a host option nor the
    # value of one.
    local command='' at=0
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        case $w in
        --version | --help | -h)
            return 0 # nothing follows these
            ;;
        --*=*) ;;
        -*)
            [[ $_zelcli_valued_host_options == *" $w "* ]] && ((i++))
            ;;
        *)
            command=$w
            at=$i
            break
            ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == --*=* ]]; then
            local option=${cur%%=*}
            [[ $_zelcli_valued_host_options == *" $option "* ]] || return 0
            _zelcli_host_value "$option" "${cur#*=}"
            COMPREPLY=("${COMPREPLY[@]/#/$option=}")
        elif [[ $_zelcli_valued_host_options == *" $prev "* ]]; then
            _zelcli_host_value "$prev" "$cur"
        elif [[ $cur == -* ]]; then
            _zelcli_reply_words "$_zelcli_host_options" "$cur"
        else
            _zelcli_reply_words "$_zelcli_commands" "$cur"
        fi
        return 0
    fi

    case $command in
    help)
        ((cword == at + 1)) && _zelcli_reply_words "$_zelcli_commands" "$cur"
        ;;
    restartagent | startagent | stopagent)
        # What was given already: each option once, in either spelling and
        # either case; the last option before the word being completed.
        local given=' ' last='' node=0 lower
        for ((i = at + 1; i < cword; i++)); do
            lower=${words[i],,}
            case $lower in
            -m | --system) given+='-m --system ' last=-m ;;
            -n | --node) given+='-n --node ' last=-n node=1 ;;
            -t | --type) given+='-t --type ' last=-t ;;
            -f | --force) given+='-f --force ' ;;
            -h | --help) given+='-h --help ' ;;
            esac
        done
        if [[ $cur == @* && $cur != @@* && ($last == -m || $last == -t) ]]; then
            # @FILE: the names in a file.
            mapfile -t COMPREPLY < <(compgen -f -- "${cur#@}")
            COMPREPLY=("${COMPREPLY[@]/#/@}")
            compopt -o filenames 2>/dev/null
        elif [[ $cur == -* ]]; then
            local left='' option
            for option in $_zelcli_command_options; do
                [[ $given == *" $option "* ]] || left+=" $option"
            done
            _zelcli_reply_words "$left" "$cur"
        elif [[ $last == -t ]] && ((!node)); then
            # Agent types without a node: the agents of this machine.
            _zelcli_local_types "$cur"
        fi
        ;;
    esac
    return 0
}

complete -F _zelcli zelcli
