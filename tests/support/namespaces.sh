# Sourced by the test scripts that work in private namespaces (a fake board,
# a throwaway root): they need root, and a kernel that lets them unshare.
# Where either is missing the test is skipped (CTest's skip code 77), not
# failed, so an ordinary developer account can still run the rest.

# skip_without_namespaces NAME [unshare options...]
# Default options: a private mount namespace.
skip_without_namespaces() {
    _who=$1
    shift
    [ $# -gt 0 ] || set -- --mount
    if [ "$(id -u)" -ne 0 ]; then
        echo "$_who: skipped, needs root for private namespaces" >&2
        exit 77
    fi
    if ! unshare "$@" --propagation private true 2>/dev/null; then
        echo "$_who: skipped, private namespaces ($*) are not available here" >&2
        exit 77
    fi
}
