#!/usr/bin/env bash
# A real FUSE store without RENAME_NOREPLACE and without hard links, for the end-to-end tests:
# `rclone mount` of a local directory.
#   rclone_mount.sh start DIR   mounts DIR/src at DIR/mnt, or writes DIR/skip-reason
#   rclone_mount.sh stop DIR    unmounts it again
set -u
action=$1
dir=$2
mnt=$dir/mnt

unmount() {
    if mountpoint -q "$mnt"; then
        fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt"
    fi
}

case $action in
start)
    unmount
    rm -rf "$dir"
    mkdir -p "$dir/src" "$mnt"
    if [ ! -c /dev/fuse ]; then
        echo "no /dev/fuse on this machine" >"$dir/skip-reason"
        exit 0
    fi
    if ! command -v rclone >/dev/null || ! command -v fusermount3 >/dev/null; then
        echo "rclone and fuse3 are not installed" >"$dir/skip-reason"
        exit 0
    fi
    rclone mount "$dir/src" "$mnt" --vfs-cache-mode off --dir-cache-time 0s --daemon \
        --log-file "$dir/rclone.log"
    for _ in $(seq 100); do
        mountpoint -q "$mnt" && exit 0
        sleep 0.1
    done
    echo "rclone mount did not come up" >&2
    exit 1
    ;;
stop)
    unmount
    ;;
esac
