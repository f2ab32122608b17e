#!/usr/bin/env bash
# Starts and stops the loopback services of the integration tests.
# Usage: scripts/services.sh start|stop
set -euo pipefail
RUN=/tmp/telvir-services
case "${1:-}" in
  start) mkdir -p "$RUN" ;;
  stop) ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
