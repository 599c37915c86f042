#!/usr/bin/env bash
# Fails when a folder under src/ includes a header of a folder it must not depend on. All headers
# are included by their path below src/, so the compiler cannot keep the layers apart; this table
# does. A new folder must be added to it before its code builds into a passing test run.
# usage: check-includes.sh <src dir>
set -euo pipefail
src=$1

declare -A allowed=(
  [common]=""
  [platform]="common"
  [net]="common"
  [analyzer]="common net platform"
  [mitm]="common net platform"
  [capture]="common net platform"
  [secure]="common platform"
  [store]="common platform secure"
  [proxy]="common net platform analyzer mitm capture"
  [control]="common net platform secure store"
  [cloud]="common net platform"
  [engine]="common net platform analyzer mitm capture secure store proxy control cloud"
  [winsvc]="common platform secure store engine"
  [ui]="common platform"
  [notify]="common platform"
  [trayapp]="common net platform capture store control ui notify"
  [app]="common net platform analyzer mitm capture secure store proxy control cloud engine winsvc ui notify trayapp"
)

status=0
for dir in "$src"/*/; do
  area=$(basename "$dir")
  if [[ ! -v allowed[$area] ]]; then
    echo "src/$area: not in the layering table of $0"
    status=1
    continue
  fi
  while IFS=: read -r file used; do
    [[ $used == "$area" ]] && continue
    if [[ " ${allowed[$area]} " != *" $used "* ]]; then
      echo "${file#"$src"/}: src/$area must not include from src/$used"
      status=1
    fi
  done < <(grep -rHoE '^#include "[a-z_]+/' "$dir" | sed -E 's/:#include "([a-z_]+)\/$/:\1/')
done
[[ $status == 0 ]] && echo "layering: every include follows the table"
exit $status
