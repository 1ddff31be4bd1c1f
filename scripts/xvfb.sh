# Sourced: xvfb_start / xvfb_stop, from the project's Wine environment.
source "$(dirname "${BASH_SOURCE[0]}")/wine.sh"
