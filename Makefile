# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
APT_PACKAGES = g++ cmake make pkg-config libssl-dev libc-ares-dev libgtest-dev libgmock-dev expect telnet

.PHONY: run test build build-asan deps e2e-deps fuzz cert clean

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

run: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tarvo
	@test -f $(BUILD)/tarvo.conf || cp conf/tarvo.conf $(BUILD)/tarvo.conf
	cd $(BUILD) && ./tarvo -papo

# A self-signed pair for localhost, for trying TLS out (browsers will warn).
cert:
	@mkdir -p $(BUILD)
	openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 365 -subj /CN=localhost \
	  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
	  -keyout $(BUILD)/tarvo-key.pem -out $(BUILD)/tarvo-cert.pem
	@echo "add to $(BUILD)/tarvo.conf:  *certificado tarvo-cert.pem  *chave tarvo-key.pem  *tlsporta 2324  *htlsporta 8443"

e2e-deps:
	@bash tests/e2e/install-deps.sh

test: build build-asan e2e-deps
	cd $(BUILD) && ctest --output-on-failure -j 2
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j 2
	@echo "both builds passed"

# Each parser under libFuzzer for FUZZ_SECONDS (clang and its runtime needed).
FUZZ_SECONDS ?= 30
fuzz: deps
	@command -v clang++ >/dev/null || (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang)
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	@for t in build-fuzz/fuzz_*; do echo "== $$t"; $$t -max_total_time=$(FUZZ_SECONDS) -max_len=4096 || exit 1; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
