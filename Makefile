# Front door. Every target sets up what it needs first (scripts/setup is idempotent).
PREFIX ?= /usr/local
DESTDIR ?=
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build demo test bench install uninstall clean

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@scripts/demo $(BUILD)/oskvel-project

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: setup
	@scripts/bench

install: build
	cmake --install $(BUILD) --prefix $(PREFIX) $(if $(DESTDIR),,)
	@true

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/oskvel-project

clean:
	rm -rf $(BUILD)
