#!/usr/bin/env bash
# (being written)
echo "skipped: not written yet" >&2
exit 77
