# Pellacor: two commands do everything on a fresh Debian 12 machine.
#   make run    install what is missing, build, start the wallet
#   make test   install what is missing, build, run every test
#   make package  build the Debian package (build/pellacor_*.deb)
#   make demo   a local devnet, a funded demo wallet, the signer simulator and the window

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test build bench deps configure fuzz clean ui package demo

deps:
	@bash scripts/install-deps.sh

# Configures once; later builds regenerate by themselves when a CMakeLists
# changes. CMAKE_FLAGS given on the command line configure again.
configure:
	@if ! command -v cmake >/dev/null 2>&1 || ! command -v ninja >/dev/null 2>&1; then \
	  echo "cmake and ninja are not installed: run 'make deps' first ('make run' and 'make test' do it)." >&2; exit 1; fi
	@if [ ! -f $(BUILD)/build.ninja ] || [ -n "$(CMAKE_FLAGS)" ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null; fi

# The interface is part of the native build (rebuilt when ui/ changes).
ui: configure
	@cmake --build $(BUILD) --target pellacor_ui

build: configure
	@if [ -f ui/package.json ] && [ ! -x ui/node_modules/.bin/tsc ]; then \
	  echo "The interface's packages are not installed: run 'make deps' first ('make run' and 'make test' do it)." >&2; exit 1; fi
	@echo "==> building in $(BUILD)/"
	@cmake --build $(BUILD) -j $(JOBS)

run: deps build
	@bash scripts/run.sh $(BUILD)

demo: deps build
	@bash scripts/demo.sh $(BUILD)

test: deps build
	@bash scripts/test.sh $(BUILD)

package: deps build
	@cmake --build $(BUILD) --target package

bench: deps build
	@bash scripts/bench.sh $(BUILD)

fuzz:
	@bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD) build-fuzz ui/dist
