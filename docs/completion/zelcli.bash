# bash completion for zelcli                                -*- shell-script -*-
#
# Host options are completed only before the command word, the command's
# options only after it, as zelcli takes them. Installed as
# share/bash-completion/completions/zelcli; it needs nothing of the
# bash-completion package.

_zelcli_commands='restartagent startagent stopagent agents config help'
_zelcli_host_options='--server --user --password-file --plugin-dir --messages-dir --output
--timeout --trace --ca-file --profile --plan --quiet --version --help'
# The host options that take a value (the next word, or after '=').
_zelcli_valued_host_options=' --server --user --password-file --plugin-dir --messages-dir
--output --timeout --trace --ca-file --profile '
_zelcli_valued_host_options=${_zelcli_valued_host_options//$'\n'/ }
# The command's options, each with its other spelling.
_zelcli_command_options='-m --system -n --node -t --type -f --force -h --help'
# The options of zelcli agents.
_zelcli_agents_options='--product --host --node --online --offline --managed-by --output -h --help'
_zelcli_valued_agents_options=' --product --host --node --managed-by --output '

# Names from the server (zelcli agents) are kept this many seconds, and
# asking for them may take this long: a Tab never waits much over a second.
_zelcli_cache_seconds=60
_zelcli_list_seconds=0.8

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
    --profile)
        _zelcli_profiles "$cur"
        ;;
    *)
        # --user, --timeout, --trace: nothing to offer.
        COMPREPLY=()
        ;;
    esac
}

# The profiles of the config files that complete $1.
_zelcli_profiles() {
    local cur=$1 file line names='' user
    local re='^[[:space:]]*\[[[:space:]]*profile\.([A-Za-z0-9_-]{1,64})[[:space:]]*\]'
    if [[ ${XDG_CONFIG_HOME-} == /* ]]; then
        user=$XDG_CONFIG_HOME/zel/config.toml
    else
        user=${HOME:+$HOME/.config/zel/config.toml}
    fi
    for file in "$user" "${ZEL_SYSTEM_CONFIG:-/etc/zel/config.toml}"; do
        [[ -n $file && -f $file && -r $file ]] || continue
        while IFS= read -r line; do
            [[ $line =~ $re ]] && names+=" ${BASH_REMATCH[1]}"
        done <"$file"
    done
    _zelcli_reply_words "$names" "$cur"
}

# The names of the server's agents and managed systems ($1 systems), or the
# nodes of its operating-system agents ($1 nodes), one a line: from zelcli
# agents ($2 the program, then the host options of the line that choose the
# server), or from the cache of the last answer for the same choice
# ($XDG_CACHE_HOME/zel, kept private) while it is fresh. Nothing when the
# listing fails or takes too long; zelcli never asks for a password here, as
# it runs without the terminal.
_zelcli_server_names() {
    local kind=$1 program=$2
    shift 2
    local -a filter=()
    [[ $kind == nodes ]] && filter=(--product WQ,VQ,JQ)
    local base=${XDG_CACHE_HOME-} dir='' file='' key now
    [[ $base == /* ]] || base=${HOME:+$HOME/.cache}
    if [[ -n $base ]]; then
        dir=$base/zel
        key=$(printf '%s\0' "$kind" "$program" "$@" "${ZEL_SERVER-}" "${ZEL_USER-}" \
            "${ZEL_PROFILE-}" "${ZEL_SYSTEM_CONFIG-}" "${XDG_CONFIG_HOME-}" | cksum)
        file=$dir/names-${key%% *}
        now=${EPOCHSECONDS:-$(date +%s)}
        if [[ -f $file && ! -L $file && -O $file ]] &&
            (( now - $(stat -c %Y -- "$file" 2>/dev/null || echo 0) < _zelcli_cache_seconds )); then
            cat -- "$file"
            return 0
        fi
    fi
    local names
    names=$(timeout -k 0.1 "$_zelcli_list_seconds" setsid "$program" "$@" agents \
        "${filter[@]}" --output names </dev/null 2>/dev/null) || return 0
    [[ -n $names ]] && printf '%s\n' "$names"
    [[ -n $dir ]] || return 0
    (
        umask 077
        mkdir -p -- "$dir" 2>/dev/null && [[ -d $dir && ! -L $dir && -O $dir ]] || exit 0
        chmod 700 -- "$dir" 2>/dev/null
        tmp=$(mktemp -- "$dir/.names.XXXXXX" 2>/dev/null) || exit 0
        if printf '%s\n' "$names" >"$tmp"; then
            mv -f -- "$tmp" "$file"
        else
            rm -f -- "$tmp"
        fi
    )
    return 0
}

# COMPREPLY: the server's names ($1 kind) that start with $2; $3 the
# program, then host option words. Only names of plain characters are
# offered: a reply goes into the command line as it stands, and a name from
# the server must not bring a quote, a $ or a ; there.
_zelcli_reply_server_names() {
    local kind=$1 cur=$2 name
    shift 2
    COMPREPLY=()
    while IFS= read -r name; do
        [[ $name =~ ^[A-Za-z0-9_.:%+,/=-]+$ && $name != -* && $name == "$cur"* ]] &&
            COMPREPLY+=("$name")
    done < <(_zelcli_server_names "$kind" "$@")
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
    # value of one. The options that choose the server and the login are
    # kept for a listing of the server's names.
    local command='' at=0 value
    local -a chosen=()
    for ((i = 1; i < cword; i++)); do
        w=${words[i]}
        case $w in
        --version | --help | -h)
            return 0 # nothing follows these
            ;;
        --server=* | --user=* | --password-file=* | --ca-file=* | --profile=*)
            value=${w#*=}
            [[ $value == "~/"* ]] && value=$HOME/${value#"~/"}
            chosen+=("${w%%=*}=$value")
            ;;
        --*=*) ;;
        -*)
            if [[ $_zelcli_valued_host_options == *" $w "* ]]; then
                ((i++))
                case $w in
                --server | --user | --password-file | --ca-file | --profile)
                    value=${words[i]-}
                    [[ $value == "~/"* ]] && value=$HOME/${value#"~/"}
                    chosen+=("$w=$value")
                    ;;
                esac
            fi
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

    # The program as typed (bin/zelcli), else the one on PATH.
    local program=${words[0]}
    [[ $program == */* ]] || program=$(type -P zelcli) || program=''

    case $command in
    help)
        ((cword == at + 1)) && _zelcli_reply_words "$_zelcli_commands" "$cur"
        ;;
    agents)
        if [[ ${prev,,} == --output ]]; then
            _zelcli_reply_words 'text json names' "$cur"
        elif [[ ${prev,,} == --managed-by && -n $program ]]; then
            _zelcli_reply_server_names systems "$cur" "$program" "${chosen[@]}"
        elif [[ $_zelcli_valued_agents_options == *" ${prev,,} "* ]]; then
            COMPREPLY=()
        elif [[ $cur == -* ]]; then
            _zelcli_reply_words "$_zelcli_agents_options" "$cur"
        fi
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
        elif [[ $last == -m && -n $program ]]; then
            _zelcli_reply_server_names systems "$cur" "$program" "${chosen[@]}"
        elif [[ ${prev,,} == -n || ${prev,,} == --node ]] && [[ -n $program ]]; then
            _zelcli_reply_server_names nodes "$cur" "$program" "${chosen[@]}"
        fi
        ;;
    esac
    return 0
}

complete -F _zelcli zelcli
