# The two commands of the README: `make run` and `make test`; `make bench`
# for the load benchmark, `make install` for a service and `make deb` for a
# Debian package.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
APT_PACKAGES = g++ cmake make pkg-config libssl-dev openssl libc-ares-dev libsodium-dev libutf8proc-dev libsqlite3-dev unicode-cldr-core python3 python3-prometheus-client libgtest-dev libgmock-dev expect telnet \
               man-db groff-base dpkg-dev debhelper fakeroot
# Only `make deb` needs these on top.
DEB_PACKAGES = lintian

.PHONY: run test build build-asan deps deb-deps e2e-deps fuzz bench bench-compare clean install tarvo-binary cert deb deb-package

# Installation: the binary (stripped) and its tarvo.conf side by side in
# PREFIX, the systemd unit in UNITDIR, the manual pages in MANDIR. TARVO_BIN
# installs a binary already built instead of building one. CREATE_USER=auto creates SERVICE_USER only when installing
# onto this machine as root (no DESTDIR); yes forces it, no never does.
PREFIX       ?= /opt/tarvo
DESTDIR      ?=
UNITDIR      ?= /etc/systemd/system
SERVICE_USER ?= tarvo
CREATE_USER  ?= auto
TARVO_BIN    ?=
MANDIR       ?= /usr/local/share/man

# Installs the Debian packages named by $(1) that are missing.
define apt_install_missing
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi
endef

deps:
	$(call apt_install_missing,$(APT_PACKAGES))

deb-deps:
	$(call apt_install_missing,$(DEB_PACKAGES))

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

tarvo-binary: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tarvo

run: tarvo-binary $(BUILD)/tarvo.conf
	cd $(BUILD) && ./tarvo -papo

# Made once; the server rewrites it afterwards. It holds password digests:
# readable by its owner only.
$(BUILD)/tarvo.conf:
	@mkdir -p $(BUILD)
	install -m 600 conf/tarvo.conf $@

install: $(if $(TARVO_BIN),,tarvo-binary)
	@set -e; \
	bin="$(if $(TARVO_BIN),$(TARVO_BIN),$(BUILD)/tarvo)"; \
	dir="$(DESTDIR)$(PREFIX)"; unitdir="$(DESTDIR)$(UNITDIR)"; \
	mandir="$(DESTDIR)$(MANDIR)"; \
	install -d -m 755 "$$dir" "$$unitdir" "$$mandir/man8" "$$mandir/man5"; \
	install -m 755 -s "$$bin" "$$dir/tarvo"; \
	install -m 644 man/tarvo.8 "$$mandir/man8/tarvo.8"; \
	install -m 644 man/tarvo.conf.5 "$$mandir/man5/tarvo.conf.5"; \
	if [ -e "$$dir/tarvo.conf" ]; then echo "keeping the existing $$dir/tarvo.conf"; \
	else install -m 600 conf/tarvo.conf "$$dir/tarvo.conf"; fi; \
	sed -e 's|@PREFIX@|$(PREFIX)|g' -e 's|@USER@|$(SERVICE_USER)|g' conf/tarvo.service > "$$unitdir/tarvo.service"; \
	chmod 644 "$$unitdir/tarvo.service"; \
	create="$(CREATE_USER)"; \
	if [ "$$create" = auto ]; then \
	  if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" = 0 ]; then create=yes; else create=no; fi; \
	fi; \
	if [ "$$create" = yes ] && ! id -u "$(SERVICE_USER)" >/dev/null 2>&1; then \
	  echo "creating the system user $(SERVICE_USER)"; \
	  useradd --system --user-group --home-dir "$(PREFIX)" --no-create-home \
	          --shell /usr/sbin/nologin "$(SERVICE_USER)"; \
	fi; \
	if id -u "$(SERVICE_USER)" >/dev/null 2>&1 && \
	   chown "$(SERVICE_USER):$(SERVICE_USER)" "$$dir" "$$dir/tarvo.conf" 2>/dev/null; then \
	  echo "$$dir and its tarvo.conf belong to $(SERVICE_USER)"; \
	else \
	  echo "note: $$dir left owned by $$(id -un) (no user $(SERVICE_USER), or no right to give it away)"; \
	fi; \
	echo "installed $$dir/tarvo, $$unitdir/tarvo.service and the manual pages tarvo(8), tarvo.conf(5) in $$mandir"; \
	if [ -z "$(DESTDIR)" ]; then echo "start it with: systemctl daemon-reload && systemctl enable --now tarvo"; fi

# A self-signed pair for localhost, for trying TLS out (browsers will warn),
# and the four lines that turn TLS on.
cert:
	$(call apt_install_missing,openssl)
	@mkdir -p $(BUILD)
	@openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 -subj /CN=localhost \
	  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
	  -keyout $(BUILD)/tarvo-key.pem -out $(BUILD)/tarvo-cert.pem 2>/dev/null
	@chmod 600 $(BUILD)/tarvo-key.pem
	@echo "made $(BUILD)/tarvo-cert.pem and $(BUILD)/tarvo-key.pem; add these lines to $(BUILD)/tarvo.conf:"
	@echo "*certificado tarvo-cert.pem"
	@echo "*chave tarvo-key.pem"
	@echo "*tlsporta 2324"
	@echo "*htlsporta 8443"

# The Debian package, built with dpkg-buildpackage from a copy of the sources
# in $(BUILD)/deb (the .deb lands there), then checked by lintian. TARVO_BIN
# packages a binary already built instead of compiling one. `deb-package`
# only builds it (the package test uses that).
DEB_DIR = $(BUILD)/deb
deb-package: deps
	rm -rf $(DEB_DIR) && mkdir -p $(DEB_DIR)/tarvo
	cp -r CMakeLists.txt Makefile README.md src conf man docs bench debian $(DEB_DIR)/tarvo/
	@# Our own command-line variables must not reach debian/rules.
	cd $(DEB_DIR)/tarvo && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL \
	  TARVO_BIN="$(if $(TARVO_BIN),$(abspath $(TARVO_BIN)))" dpkg-buildpackage -b -us -uc
	@ls $(DEB_DIR)/*.deb

deb: deb-package deb-deps
	@echo "== lintian"
	@lintian --info $(DEB_DIR)/*.changes | tee $(DEB_DIR)/lintian.txt; \
	if grep -q '^E:' $(DEB_DIR)/lintian.txt; then echo "lintian found errors"; exit 1; fi
	@echo "built: $$(ls $(DEB_DIR)/*.deb | tr '\n' ' ')(no lintian error)"

e2e-deps:
	@bash tests/e2e/install-deps.sh

# Both builds' suites always run; the target fails when either failed.
test: build build-asan e2e-deps
	@status=0; \
	echo "== the normal build's tests ($(BUILD))"; \
	(cd $(BUILD) && ctest --output-on-failure -j 2) || status=1; \
	echo "== the sanitizer build's tests ($(ASAN_BUILD))"; \
	(cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j 2) || status=$$((status + 2)); \
	case $$status in \
	  0) echo "both builds passed";; \
	  1) echo "FAILED: the normal build's tests (the sanitizer build's passed)";; \
	  2) echo "FAILED: the sanitizer build's tests (the normal build's passed)";; \
	  *) echo "FAILED: the tests of both builds";; \
	esac; \
	[ $$status = 0 ]

# Each parser under libFuzzer for FUZZ_SECONDS (clang and its runtime needed),
# starting from fuzz/seeds/<target>/ where there is one; what the fuzzer finds
# goes to build-fuzz/corpus/<target>/, so the seeds stay as committed.
FUZZ_SECONDS ?= 30
fuzz: deps
	@command -v clang++ >/dev/null || (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang)
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	@for t in build-fuzz/fuzz_*; do \
	  n=$$(basename $$t); mkdir -p build-fuzz/corpus/$$n; \
	  seeds=; test -d fuzz/seeds/$$n && seeds=fuzz/seeds/$$n; \
	  echo "== $$t $$seeds"; \
	  $$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build-fuzz/corpus/$$n $$seeds || exit 1; \
	done

# The load benchmark (root: a private mount namespace names the client
# addresses). Not part of `make test`. QUICK=1 for shorter talks; the
# BENCH_* variables of bench/run.sh pick cases. bench-compare runs the IRC
# servers ngircd and InspIRCd beside the chat.
bench: build
	cmake --build $(BUILD) --target loadgen history_writer
	BUILD=$(abspath $(BUILD)) bash bench/run.sh

bench-compare: build
	$(call apt_install_missing,ngircd inspircd)
	cmake --build $(BUILD) --target loadgen history_writer
	BUILD=$(abspath $(BUILD)) COMPARE=1 bash bench/run.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
