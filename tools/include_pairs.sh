#!/usr/bin/env bash
# Files of one folder of src/ that include each other, by name without the
# extension: a pair counts when some file of A includes B.h and some file of
# B includes A.h. tools/include_pairs.sh chat
set -euo pipefail
dir=${1:-chat}
cd "$(dirname "$0")/../src/$dir"
declare -A inc
for f in *.h *.cpp; do
    a=${f%.*}
    for b in $(grep -oE "#include \"$dir/[a-z_0-9]+\.h\"" "$f" | sed -E "s|.*$dir/([a-z_0-9]+)\.h\"|\1|"); do
        [ "$a" != "$b" ] && inc["$a>$b"]=1
    done
done
n=0
for k in "${!inc[@]}"; do
    a=${k%>*} b=${k#*>}
    if [[ "$a" < "$b" && -n "${inc[$b>$a]:-}" ]]; then echo "$a <-> $b"; n=$((n + 1)); fi
done | sort
echo "pairs: $(for k in "${!inc[@]}"; do a=${k%>*} b=${k#*>}; [[ "$a" < "$b" && -n "${inc[$b>$a]:-}" ]] && echo x; done | wc -l)"
