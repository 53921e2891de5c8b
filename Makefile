# The two commands of the README: `make run` and `make test`; `make bench`
# for the load benchmark and `make install` for a service.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
APT_PACKAGES = g++ cmake make pkg-config libssl-dev openssl libc-ares-dev libgtest-dev libgmock-dev expect telnet

.PHONY: run test build build-asan deps e2e-deps fuzz bench bench-compare clean install tarvo-binary cert

# Installation: the binary and its tarvo.conf side by side in PREFIX, the
# systemd unit in UNITDIR. TARVO_BIN installs a binary already built instead
# of building one. CREATE_USER=auto creates SERVICE_USER only when installing
# onto this machine as root (no DESTDIR); yes forces it, no never does.
PREFIX       ?= /opt/tarvo
DESTDIR      ?=
UNITDIR      ?= /etc/systemd/system
SERVICE_USER ?= tarvo
CREATE_USER  ?= auto
TARVO_BIN    ?=

deps:
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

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
	install -d -m 755 "$$dir" "$$unitdir"; \
	install -m 755 "$$bin" "$$dir/tarvo"; \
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
	echo "installed $$dir/tarvo and $$unitdir/tarvo.service"; \
	if [ -z "$(DESTDIR)" ]; then echo "start it with: systemctl daemon-reload && systemctl enable --now tarvo"; fi

# A self-signed pair for localhost, for trying TLS out (browsers will warn).
cert:
	@mkdir -p $(BUILD)
	openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 -subj /CN=localhost \
	  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
	  -keyout $(BUILD)/tarvo-key.pem -out $(BUILD)/tarvo-cert.pem
	@echo "add to $(BUILD)/tarvo.conf:  *certificado tarvo-cert.pem  *chave tarvo-key.pem  *tlsporta 2324  *htlsporta 8443"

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

# Each parser under libFuzzer for FUZZ_SECONDS (clang and its runtime needed).
FUZZ_SECONDS ?= 30
fuzz: deps
	@command -v clang++ >/dev/null || (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang)
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	@for t in build-fuzz/fuzz_*; do echo "== $$t"; $$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 || exit 1; done

# The load benchmark (root: a private mount namespace names the client
# addresses). Not part of `make test`. QUICK=1 for shorter talks.
bench: build
	cmake --build $(BUILD) --target loadgen
	BUILD=$(abspath $(BUILD)) bash bench/run.sh

bench-compare: build
	@dpkg-query -W -f='$${Status}' ngircd 2>/dev/null | grep -q "install ok installed" || \
	  (echo "installing: ngircd"; apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ngircd)
	cmake --build $(BUILD) --target loadgen
	BUILD=$(abspath $(BUILD)) COMPARE=1 bash bench/run.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
