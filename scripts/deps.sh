# Sourced by the scripts: installs the Debian packages they need, if any is missing.

# ensure_packages PACKAGE...: apt-get install of those not installed yet.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if ((${#missing[@]} == 0)); then
        return 0
    fi
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
}

# What building the Linux program takes (the release preset, scripts/demo).
BUILD_PACKAGES=(cmake ninja-build g++)
NATIVE_PACKAGES=("${BUILD_PACKAGES[@]}" libgtest-dev strace rclone fuse3 e2fsprogs)
# mandoc writes the manual for the .zip.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 mandoc wine wine64 locales)
SANITIZE_PACKAGES=(clang libclang-rt-14-dev)
LINT_PACKAGES=(clang-format clang-tidy cppcheck groff-base)
PACKAGE_PACKAGES=(lintian gzip binutils)
