# Front door. Every target sets up what it needs first (scripts/setup is idempotent and does
# nothing, needing neither sudo nor apt, when the packages are there).
PREFIX ?= /usr/local
DESTDIR ?=
BUILD ?= build
JOBS ?= $(shell nproc)
# Fuzzing (clang with libFuzzer) and the sanitizer build of the test suite (GCC, ASan+UBSan).
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++-16
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := fuzz_json fuzz_manifest fuzz_job_record fuzz_compare
ASAN_BUILD ?= build-asan
CLANG_FORMAT ?= clang-format-14
# Every C++ file that .clang-format lays out (the fuzz corpora are data).
FORMAT_FILES = $(shell find src tests bench fuzz -path fuzz/corpus -prune -o \( -name '*.cpp' -o -name '*.hpp' \) -print | sort)

.PHONY: all setup setup-program setup-format build program demo check test test-asan format format-check fuzz-setup fuzz-build fuzz fuzz-replay bench install uninstall package package-test clean

# What `make install` puts under $(DESTDIR)$(PREFIX) (the destinations of the install() rules in
# CMakeLists.txt), and so what `make uninstall` removes: these files and nothing else.
# tests/package/test_install.sh checks that the two lists agree.
INSTALLED_FILES := bin/oskvel-project \
                   share/man/man1/oskvel-project.1 \
                   share/bash-completion/completions/oskvel-project \
                   share/zsh/vendor-completions/_oskvel-project \
                   share/fish/vendor_completions.d/oskvel-project.fish \
                   share/doc/oskvel-project/README.md \
                   share/doc/oskvel-project/LICENSE

all: build

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

# The program and its tests: building needs only the program's packages (GoogleTest among them);
# the tools that some tests call are set up by `make check` and `make test`.
build: setup-program $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The program alone, without the test suite: what the demo, the installation and the package need.
setup-program:
	@scripts/setup program

program: setup-program $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target oskvel-project

# The example project is copied to $(BUILD)/demo and left there; the next demo starts afresh.
demo: program
	@rm -rf $(BUILD)/demo
	@scripts/demo $(BUILD)/oskvel-project $(BUILD)/demo

# The inner loop: the layout, then the unit and end-to-end tests (CTest labels unit and e2e),
# without the reliability, documentation and package tests, the fuzz replay or the sanitizers.
# Some of them read what the program writes with the tools a recipient would use (Graphviz,
# python3-prov), which `setup` installs when they are missing.
check: setup build format-check
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L '^(unit|e2e)$$'

# The full gate that CI runs: the layout, every test of every label, then every committed fuzz
# input once, then the whole suite again built with AddressSanitizer and UndefinedBehaviorSanitizer.
test: setup build format-check
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory fuzz-replay
	$(MAKE) --no-print-directory test-asan

$(ASAN_BUILD)/build.ninja: | setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSKVEL_SANITIZE=ON

# The package checks only exercise install scripts, which the sanitizers have nothing to add to.
test-asan: setup $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE '^package$$'

setup-format:
	@scripts/setup format

# Lays out every C++ file as .clang-format says.
format: setup-format
	@$(CLANG_FORMAT) -i $(FORMAT_FILES)

# Fails, naming the files, when a C++ file is not laid out as .clang-format says.
format-check: setup-format
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES)

fuzz-setup:
	@scripts/setup-fuzz

$(FUZZ_BUILD)/build.ninja: | setup fuzz-setup
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DOSKVEL_FUZZ=ON -DOSKVEL_TESTS=OFF

fuzz-build: setup fuzz-setup $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)

# Fuzzes each target for FUZZ_SECONDS, JOBS at a time; new inputs go to $(FUZZ_BUILD)/corpus/.
fuzz: fuzz-build
	@JOBS=$(JOBS) scripts/fuzz run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Runs every input of the committed corpora once.
fuzz-replay: fuzz-build
	@JOBS=$(JOBS) scripts/fuzz replay $(FUZZ_BUILD) $(FUZZ_TARGETS)

bench:
	@scripts/setup bench
	@scripts/bench

# DESTDIR stages the files under another root (for packaging); PREFIX is where they will live.
# The binary is installed stripped; the one in $(BUILD) keeps its debug information.
install: program
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

uninstall:
	rm -f $(foreach f,$(INSTALLED_FILES),"$(DESTDIR)$(PREFIX)/$(f)")
	@rmdir "$(DESTDIR)$(PREFIX)/share/doc/oskvel-project" 2>/dev/null || true

# The Debian package, $(BUILD)/oskvel-project_<version>_<arch>.deb. CPack is run directly: the
# build's own `package` target would build the test suite first.
package: program
	cd $(BUILD) && cpack -G DEB --config CPackConfig.cmake

# Builds the package afresh in a scratch directory, unpacks it and runs the packaged binary, and
# has lintian read it; checks the binary's hardening; then installs and uninstalls into a
# scratch root with the targets above.
package-test: program
	tests/package/test_deb.sh $(BUILD)
	tests/package/test_lintian.sh $(BUILD)
	tests/package/test_hardening.sh $(BUILD)
	tests/package/test_install.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(ASAN_BUILD)
