#!/usr/bin/env bash
# The merge job: the shards' JUnit reports (reports/junit-K.xml, fetched
# from the shard jobs) into one, reports/junit.xml, by junit-report-merger,
# installed beside this script by `npm ci` (package.json, package-lock.json).
# Each shard's suite keeps its name ("pralo-suite shard 2/3 by count").
# JRM names another junit-report-merger.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jrm=${JRM:-$here/node_modules/.bin/jrm}
shopt -s nullglob
shards=(reports/junit-*.xml)
if [ ${#shards[@]} -eq 0 ]; then
  echo "merge.sh: no shard report in reports/ (junit-K.xml)" >&2
  exit 2
fi
"$jrm" reports/junit.xml "${shards[@]}"
echo "merged ${#shards[@]} shard reports into reports/junit.xml"
