#!/usr/bin/env bash
# A real FUSE store without RENAME_NOREPLACE and without hard links, for the end-to-end tests:
# `rclone mount` of a local directory, twice: DIR/src at DIR/mnt with no directory cache, and
# DIR/cached-src at DIR/cached-mnt with rclone's default directory cache (5 minutes).
#   rclone_mount.sh start DIR   mounts both, or writes DIR/skip-reason
#   rclone_mount.sh stop DIR    unmounts them again
set -u
action=$1
dir=$2
mounts=("$dir/mnt" "$dir/cached-mnt")

unmount() {
    local mnt
    for mnt in "${mounts[@]}"; do
        if mountpoint -q "$mnt"; then
            fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt"
        fi
    done
}

# mount SOURCE MOUNTPOINT OPTION...: mounts and waits until the mount is there.
mount() {
    local src=$1 mnt=$2
    shift 2
    rclone mount "$src" "$mnt" --vfs-cache-mode off "$@" --daemon --log-file "$mnt.log"
    for _ in $(seq 100); do
        mountpoint -q "$mnt" && return 0
        sleep 0.1
    done
    echo "rclone mount of $src did not come up" >&2
    exit 1
}

case $action in
start)
    unmount
    rm -rf "$dir"
    mkdir -p "$dir/src" "$dir/mnt" "$dir/cached-src" "$dir/cached-mnt"
    if [ ! -c /dev/fuse ]; then
        echo "no /dev/fuse on this machine" >"$dir/skip-reason"
        exit 0
    fi
    if ! command -v rclone >/dev/null || ! command -v fusermount3 >/dev/null; then
        echo "rclone and fuse3 are not installed" >"$dir/skip-reason"
        exit 0
    fi
    mount "$dir/src" "$dir/mnt" --dir-cache-time 0s
    mount "$dir/cached-src" "$dir/cached-mnt"
    exit 0
    ;;
stop)
    unmount
    ;;
esac
