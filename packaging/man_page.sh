#!/usr/bin/env bash
# Makes a compressed manual page from a program's --help, followed by the sections of SECTIONS
# (troff, with @PROGRAM@ standing for the program's name) where given:
#   man_page.sh PROGRAM NAME VERSION SUMMARY OUTPUT.1.gz [SECTIONS]
set -euo pipefail
program=$1 name=$2 version=$3 summary=$4 output=$5 sections=${6:-}
help=$("$program" --help)
{
  printf '.TH %s 1 "" "%s" "LMR instrument updaters"\n' "$(echo "$name" | tr a-z A-Z)" "$version"
  printf '.SH NAME\n%s \\- %s\n' "$name" "$summary"
  printf '.SH DESCRIPTION\n.nf\n'
  # Backslashes and leading dots or quotes would be read as troff.
  printf '%s\n' "$help" | sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
  printf '.fi\n'
  if [ -n "$sections" ]; then sed "s/@PROGRAM@/$name/g" "$sections"; fi
} | gzip -9n > "$output"
