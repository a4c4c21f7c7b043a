#!/bin/sh
# Puts a staged update in place once the program that staged it has ended. Written into the
# update work folder and run as
#   /bin/sh install.sh PID DEST STAGED BACKUP LAUNCHER [ARGS...]
# with stdout and stderr on install.log. ARGS reach the relaunched program unchanged.
#
# Exit statuses:
#   0  ran to its end: the staged tree is at DEST, the launcher ran, and the displaced tree is
#      BACKUP ("kept previous"; a failure there is logged as "keep-previous-failed", still 0)
#   2  fewer than five arguments, PID not a decimal number, or a path not absolute; nothing
#      was changed
#   3  PID was still running after 600 waits of 0.1 s; nothing was changed
#   4  DEST has no libexec/tessora/tessora-swap; nothing was changed, nothing launched
#   5  the swap failed and nothing was moved; the old program at DEST was relaunched (none
#      when there was no DEST)
#
# Log lines, in the order they can occur: "helper start pid=$PID dest=$DEST",
# "timeout waiting for $PID", "move-old-failed", "swapped" or "swap-failed, restoring",
# "relaunched rc=N", "kept previous" or "keep-previous-failed".
#
# The exchange is one renameat2(RENAME_EXCHANGE) by the installed tessora-swap (our own code,
# never the download's): a kill or a power loss at any point leaves DEST the old or the new tree,
# never a mix or nothing. BACKUP is replaced only once the swap has happened. Before the swap,
# BACKUP.pending records STAGED, where the displaced tree will lie: after a kill between the
# swap and "kept previous", rollback and the next update keep that tree as BACKUP (it is the one
# of the older build) instead of going back to an earlier one or deleting it.

if [ "$#" -lt 5 ]; then
    echo "usage: install.sh PID DEST STAGED BACKUP LAUNCHER [ARGS...]" >&2
    exit 2
fi
PID=$1
DEST=$2
STAGED=$3
BACKUP=$4
LAUNCHER=$5
shift 5
case $PID in
    '' | *[!0-9]*)
        echo "not a process id: $PID" >&2
        exit 2
        ;;
esac
# Nothing below may act relative to wherever we were started.
for path in "$DEST" "$STAGED" "$BACKUP" "$LAUNCHER"; do
    case $path in
        /*) ;;
        *)
            echo "not an absolute path: $path" >&2
            exit 2
            ;;
    esac
done

echo "helper start pid=$PID dest=$DEST"

waits=0
while kill -0 "$PID" 2>/dev/null; do
    waits=$((waits + 1))
    if [ "$waits" -gt 600 ]; then
        echo "timeout waiting for $PID"
        exit 3
    fi
    sleep 0.1
done

if [ -e "$DEST" ] || [ -L "$DEST" ]; then
    SWAP="$DEST/libexec/tessora/tessora-swap"
    if [ ! -x "$SWAP" ]; then
        echo "move-old-failed"
        exit 4
    fi
    printf '%s\n' "$STAGED" >"$BACKUP.pending.part" && mv -f "$BACKUP.pending.part" "$BACKUP.pending"
    if "$SWAP" "$STAGED" "$DEST"; then
        echo "swapped"
    else
        # Nothing moved: DEST is still the old tree, which is started again.
        rm -f "$BACKUP.pending"
        echo "swap-failed, restoring"
        "$LAUNCHER" -n "$DEST" --args "$@"
        echo "relaunched rc=$?"
        exit 5
    fi
else
    if mv -T "$STAGED" "$DEST"; then
        echo "swapped"
    else
        # No old tree to go back to, so nothing is launched.
        echo "swap-failed, restoring"
        exit 5
    fi
fi

"$LAUNCHER" -n "$DEST" --args "$@"
echo "relaunched rc=$?"

# After an exchange the displaced tree lies at STAGED; it becomes BACKUP, whose earlier content
# goes only once the new one is in place. A leftover BACKUP.old is from a run killed here.
if [ -e "$STAGED" ] || [ -L "$STAGED" ]; then
    rm -rf "$BACKUP.old"
    if { [ ! -e "$BACKUP" ] || mv -T "$BACKUP" "$BACKUP.old"; } &&
        mv -T "$STAGED" "$BACKUP"; then
        rm -rf "$BACKUP.old"
        rm -f "$BACKUP.pending"
        echo "kept previous"
    else
        if [ -e "$BACKUP.old" ] && [ ! -e "$BACKUP" ]; then
            mv -T "$BACKUP.old" "$BACKUP"
        fi
        echo "keep-previous-failed"
    fi
fi
exit 0
