#!/usr/bin/env bash
# The one list of the programs scripts/run.sh builds: Tarvon3 and what it
# starts (the search and versioning desks and their workers, the viewer, and
# the updater's swap helper). Sourced by run.sh and by the first-start check,
# which proves each is built into build/bin/ under its own name.
TARVON_PROGRAMS=(
  Tarvon3 TarvonUpdateSwap Pagelume
  SorvaneDesk OrdaneDesk SorvaneWorker OrdaneWorker
  VorrelDesk VorrelWorker
)
