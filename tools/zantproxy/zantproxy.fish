# fish completion for zantproxy

set -l commands show status get set reload verify watch addr auth check interfaces env pac export

# The arguments after the program that are not options: the command first.
function __zantproxy_words
    for w in (commandline -opc)[2..-1]
        string match -q -- '-*' $w; or printf '%s\n' $w
    end
end

# The candidates for the argument at the cursor.
function __zantproxy_arguments
    set -l words (__zantproxy_words)
    set -l argi (math (count $words) - 1)
    set -l cur (commandline -ct)
    set -l names proxy per-type bypass auth user password http-host http-port https-host https-port bypass-hosts
    set -l switches on off yes no true false 1 0
    switch "$words[1]"
        case get
            test $argi -eq 0; and printf '%s\n' $names
        case set
            if string match -q -- '*=*' $cur
                set -l name (string split -m1 = -- $cur)[1]
                contains -- $name proxy per-type bypass auth; and printf "$name=%s\n" $switches
            else if test $argi -eq 0
                printf '%s\n' $names
                printf '%s=\n' (string match -v password $names)
            else if string match -q -- '*=*' $words[2]
                printf '%s=\n' (string match -v password $names)
            else if test $argi -eq 1; and contains -- $words[2] proxy per-type bypass auth
                printf '%s\n' $switches
            end
        case addr
            test $argi -eq 0; and printf '%s\n' http https
        case interfaces
            test $argi -eq 0; and printf '%s\n' physical logical all
        case verify
            test $argi -eq 0; and __fish_complete_path $cur
    end
end

complete -c zantproxy -f
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -l help -d 'Print help'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print the version'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a show -d 'The configuration entries'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a status -d 'The settings and servers'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a get -d 'One setting, unescaped'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a set -d 'Change and save settings'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a reload -d 'Bring the copy up to date'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a verify -d 'Check a configuration file'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a watch -d 'A line for each change'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a addr -d 'The proxy host:port'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a auth -d 'user:password'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a check -d 'Decide URLs'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a interfaces -d 'The interfaces that are up'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a env -d 'Proxy variables for shells'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a pac -d 'A proxy auto-config script'
complete -c zantproxy -n "not __fish_seen_subcommand_from $commands" -a export -d 'Write the files for services, login shells and apt'

complete -c zantproxy -n "__fish_seen_subcommand_from $commands" -l help -d 'Print help'
complete -c zantproxy -n '__fish_seen_subcommand_from show get' -l show-password -d 'Show the password'
complete -c zantproxy -n '__fish_seen_subcommand_from show get status set reload verify watch addr auth check interfaces env' -l json -a 'short pretty' -d 'Print JSON'
complete -c zantproxy -n '__fish_seen_subcommand_from check' -l explain -d 'Say why after each answer'
complete -c zantproxy -n '__fish_seen_subcommand_from set' -l check -d 'Change nothing, say what would change'
complete -c zantproxy -n '__fish_seen_subcommand_from set' -l diff -d 'Print each change'
complete -c zantproxy -n '__fish_seen_subcommand_from env' -l format -x -a 'sh fish systemd apt json' -d 'Output format'
complete -c zantproxy -n '__fish_seen_subcommand_from env' -l no-credentials -d 'Leave the credentials out'
complete -c zantproxy -n "__fish_seen_subcommand_from $commands" -a '(__zantproxy_arguments)'
