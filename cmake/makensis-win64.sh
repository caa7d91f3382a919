#!/bin/sh
# makensis for a 64-bit installer (the amd64 Unicode stub).
exec makensis "-XTarget amd64-unicode" "$@"
