# Sourced by the benchmark scripts: installs with apt-get the Debian packages
# a script needs and lacks, then builds the release preset and sets `bin` to
# its build directory and `py` to Debian's Python (whose packages the
# scripts use, whatever python3 comes first on the PATH).
#
#   . bench/tools.sh cdo hyperfine time python3-matplotlib

install_missing() {
  local need=() pkg
  for pkg in "$@"; do
    case $pkg in
      time) [ -x /usr/bin/time ] || need+=(time) ;;
      python3-matplotlib) /usr/bin/python3 -c 'import matplotlib' 2>/dev/null || need+=("$pkg") ;;
      python3) [ -x /usr/bin/python3 ] || need+=(python3) ;;
      *) command -v "$pkg" >/dev/null 2>&1 || need+=("$pkg") ;;
    esac
  done
  if [ ${#need[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${need[@]}"
  fi
}

install_missing "$@"
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
bin=$(readlink -f build/release)
py=/usr/bin/python3
export OMP_NUM_THREADS=1
