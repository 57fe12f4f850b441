# Pellacor: two commands do everything on a fresh Debian 12 machine.
#   make run    install what is missing, build, start the wallet
#   make test   install what is missing, build, run every test
#   make package  build the Debian package (build/pellacor_*.deb)

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: run test build bench deps configure fuzz clean ui package

deps:
	@bash scripts/install-deps.sh

configure:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

ui:
	@if [ -f ui/package.json ]; then echo "==> building the interface (ui/dist)"; (cd ui && npm run build --silent); fi

build: configure ui
	@echo "==> building native code in $(BUILD)/"
	@cmake --build $(BUILD) -j $(JOBS)

run: deps build
	@bash scripts/run.sh $(BUILD)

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
