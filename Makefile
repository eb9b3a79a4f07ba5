# Entry points: `make run` starts Tolvar, `make test` runs every test. Both set everything up first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build page host run test test-host test-page test-e2e bench clean

setup:
	scripts/setup.sh

page:
	cd web && npm run build

host:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build: page host

run: setup build
	scripts/run-window.sh $(BUILD)/tolvar

# Host tests and window tests run under a private X display and D-Bus session.
test: setup build
	@date -u +'%T set up and built'
	scripts/with-display.sh $(MAKE) --no-print-directory test-host test-page test-e2e

test-host:
	@date -u +'%T host tests'
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Day arithmetic that must not move with the machine's time zone.
TZ_TESTS = src/lib src/invoicing/terms.test.ts src/invoicing/totals.test.ts src/tracking/calendar \
  src/tracking/repeats.test.ts src/tracking/timeoff.test.ts src/tracking/quick src/reports src/settings/backups.test.ts

test-page:
	@date -u +'%T page tests'
	cd web && npx vitest run
	cd web && TZ=Pacific/Kiritimati npx vitest run $(TZ_TESTS) && TZ=America/Adak npx vitest run $(TZ_TESTS)

# A test that hangs fails after ten minutes, and the runner exits when the last file is done.
test-e2e:
	@date -u +'%T window and browser tests'
	node --test --test-concurrency=1 --test-timeout=600000 --test-force-exit e2e/
	@date -u +'%T done'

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
