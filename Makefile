# Front door. Every target sets up what it needs first (scripts/setup is idempotent).
PREFIX ?= /usr/local
DESTDIR ?=
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup build demo test bench install uninstall package package-test clean

# What `make install` puts under $(DESTDIR)$(PREFIX) (the destinations of the install() rules in
# CMakeLists.txt), and so what `make uninstall` removes: these files and nothing else.
# tests/package/test_install.sh checks that the two lists agree.
INSTALLED_FILES := bin/oskvel-project \
                   share/man/man1/oskvel-project.1 \
                   share/bash-completion/completions/oskvel-project \
                   share/doc/oskvel-project/README.md \
                   share/doc/oskvel-project/LICENSE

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

# DESTDIR stages the files under another root (for packaging); PREFIX is where they will live.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	rm -f $(foreach f,$(INSTALLED_FILES),"$(DESTDIR)$(PREFIX)/$(f)")
	@rmdir "$(DESTDIR)$(PREFIX)/share/doc/oskvel-project" 2>/dev/null || true

# The Debian package, $(BUILD)/oskvel-project_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD) --target package

# Builds the package afresh in a scratch directory, unpacks it and runs the packaged binary;
# then installs and uninstalls into a scratch root with the targets above.
package-test: build
	tests/package/test_deb.sh $(BUILD)
	tests/package/test_install.sh $(BUILD)

clean:
	rm -rf $(BUILD)
