# Entry points: `make run` starts Tolvar, `make test` runs every test. Both set everything up first.
BUILD ?= build
JOBS ?= $(shell nproc)
# The Node.js that scripts/setup.sh installs where the system's is too old for the page.
export PATH := $(CURDIR)/scripts/node/bin:$(PATH)

.PHONY: setup build page host run test test-phases test-host test-page test-e2e bench clean

setup:
	scripts/setup.sh

page:
	@scripts/need-node.sh
	cd web && npm run build

host:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build: page host

run: setup build
	scripts/run-window.sh $(BUILD)/tolvar

# Host tests and window tests run under a private X display and D-Bus session. Each phase tells
# when it started and how long it took, and the run ends with all of them.
PHASE = scripts/phase.sh

test:
	@rm -f $(BUILD)/phases.txt; mkdir -p $(BUILD)
	@TOLVAR_PHASES=$(abspath $(BUILD))/phases.txt $(MAKE) --no-print-directory test-phases; rc=$$?; \
	  echo "== phases"; cat $(BUILD)/phases.txt; exit $$rc

test-phases:
	@$(PHASE) "set-up" $(MAKE) --no-print-directory setup
	@$(PHASE) "set-up tests" scripts/setup-test.sh
	@$(PHASE) "page build" $(MAKE) --no-print-directory page
	@$(PHASE) "host build" $(MAKE) --no-print-directory host
	@scripts/with-display.sh $(MAKE) --no-print-directory test-host test-page test-e2e

test-host:
	@$(PHASE) "host tests" sh -c 'cd $(BUILD) && ctest --output-on-failure -j $(JOBS)'

# Day arithmetic that must not move with the machine's time zone.
TZ_TESTS = src/lib src/clients/terms.test.ts src/invoicing/totals.test.ts src/tracking/calendar \
  src/tracking/repeats.test.ts src/tracking/timeoff.test.ts src/tracking/quick src/reports src/backups/backups.test.ts

test-page:
	@$(PHASE) "page tests" sh -c 'cd web && npx vitest run && \
	  TZ=Pacific/Kiritimati npx vitest run $(TZ_TESTS) && TZ=America/Adak npx vitest run $(TZ_TESTS)'

# The window tests one at a time beside the browser tests (scripts/e2e.sh).
test-e2e:
	@$(PHASE) "window and browser tests" scripts/e2e.sh

# Benchmarks: the Google Benchmark programs of bench/, the page's Node scripts in web/bench/, then
# the window's start-up and memory, what it costs while it waits (idle and with a running timer;
# active, inactive, hidden; compositing off, on and forced), the area it repaints and one whole
# repaint beside a plain page's, the start to a full Timesheet, the Reports page's year, typing into
# page forms, the pages on ten years of data against one (each sidebar page beside the same rows as
# static HTML), and the database check on ten years of data.
bench: build
	cmake --build $(BUILD) -j $(JOBS) --target $$(cd bench && ls *_bench.cpp | sed 's/\.cpp$$//')
	for b in bench/*_bench.cpp; do $(BUILD)/$$(basename $$b .cpp) || exit 1; done
	cd web && for b in bench/*.mjs; do node $$b || exit 1; done
	BUILD=$(BUILD) scripts/bench-start.sh
	BUILD=$(BUILD) scripts/bench-timer.sh
	BUILD=$(BUILD) scripts/bench-timesheet-start.sh
	BUILD=$(BUILD) scripts/bench-reports.sh
	BUILD=$(BUILD) scripts/bench-typing.sh
	BUILD=$(BUILD) scripts/bench-decade.sh
	BUILD=$(BUILD) scripts/bench-check.sh

clean:
	rm -rf $(BUILD) web/dist
