# The tree's one configure line and one build line, sourced by tools/setup,
# tools/test and .ci/run from the top of the tree: configure_tree DIR
# [CMAKE OPTION...] configures DIR from this tree, build_tree DIR builds
# what changed in it on all the machine's cores.
configure_tree() {
  dir=$1
  shift
  cmake -S . -B "$dir" "$@"
}
build_tree() {
  cmake --build "$1" -j "$(nproc)"
}
