# Sourced by every stand-in of the simulated appliance:
#   . /usr/lib/bed/stand-in.sh
#   bed_stand_in NAME "$@"
#   ...the stand-in's default work...
# bed_stand_in records the call in /.bed/calls and carries out the outcome
# that the test planned for this call in /.bed/plan/NAME (one line per call,
# the last line repeating: "run", "exit STATUS" or "signal NUMBER"; the file
# /.bed/plan/NAME.out.I is written on standard output first). It returns only
# for "run" or when there is no plan.
LC_ALL=C
export LC_ALL

bed_stand_in() {
    bed_name=$1
    shift
    bed_n=0
    if [ -f "/.bed/count/$bed_name" ]; then
        read bed_n < "/.bed/count/$bed_name"
    fi
    bed_n=$((bed_n + 1))
    echo "$bed_n" > "/.bed/count/$bed_name"
    # A call: "call NAME ARGC" and, per argument, its length in bytes and
    # its bytes on the next line.
    {
        printf 'call %s %d\n' "$bed_name" $#
        for bed_a in "$@"; do
            printf '%d\n%s\n' ${#bed_a} "$bed_a"
        done
    } >> /.bed/calls
    bed_plan=/.bed/plan/$bed_name
    [ -f "$bed_plan" ] || return 0
    bed_lines=$(wc -l < "$bed_plan")
    bed_i=$bed_n
    [ "$bed_i" -gt "$bed_lines" ] && bed_i=$bed_lines
    bed_what=$(sed -n "${bed_i}p" "$bed_plan")
    case $bed_what in
        run) return 0 ;;
    esac
    if [ -f "$bed_plan.out.$bed_i" ]; then
        cat "$bed_plan.out.$bed_i"
    fi
    case $bed_what in
        exit\ *) exit ${bed_what#exit } ;;
        signal\ *) kill -${bed_what#signal } $$; sleep 5; exit 126 ;;
    esac
    return 0
}
