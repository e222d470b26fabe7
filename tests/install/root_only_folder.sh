# Sourced by the install tests that need root: a folder of their own that
# only root may change, as may every folder above it (what the install helper
# demands of a bundle's place), wherever the checkout lies (a clone under
# /tmp included, whose folders every user may write to). It lies in
# /var/cache; the test removes it.
#   root_only_folder <name>   prints the new folder's path, or says on
#                             standard error why there is none and fails
root_only_folder() {
  local parent=/var/cache path=/var/cache owner mode folder
  while :; do
    read -r owner mode < <(stat -c '%u %a' "$path") || return 1
    if [ "$owner" != 0 ] || (( 8#$mode & 8#022 )); then
      echo "$path is not root's alone (owner $owner, mode $mode), so no folder below it is" >&2
      return 1
    fi
    [ "$path" = / ] && break
    path=$(dirname "$path")
  done
  folder=$(mktemp -d "$parent/quorvane-test-$1-XXXXXX") || return 1
  chmod 755 "$folder"
  echo "$folder"
}
