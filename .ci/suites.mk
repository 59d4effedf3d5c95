# The suites CI runs once the README's test command has passed and every package is installed,
# side by side: make -f .ci/suites.mk -j N --output-sync=target --keep-going. Each suite is a
# preset's workflow (CMakePresets.json), or a check of the packages one made; make starts them
# in the order listed, the longest first, each once the suites it needs have passed.
suites := release windows tsan asan aarch64 s390x fuzz deb reproducible
timed := .ci/timed

all: $(suites)
.PHONY: all $(suites)

release tsan asan aarch64 s390x fuzz:
	@$(timed) $@ cmake --workflow --preset $@

# The zip's listing, and the executable's hardening.
windows:
	@$(timed) $@ cmake --workflow --preset $@
	@python3 -m zipfile -l build-win/grayconv-*-win64.zip
	@$(timed) "$@ hardening" packaging/check_hardening build-win/grayconv.exe

# The Debian package is made from the tested Release build: hardening-check and lintian on it.
deb: release
	@$(timed) $@ packaging/check_hardening build-release/grayconv_*_amd64.deb \
	  build-release/grayconv-dbgsym_*_amd64.ddeb

# The .deb, the -dbgsym package and the zip made again from a fresh clone, compared byte for byte.
reproducible: deb windows
	@$(timed) $@ packaging/check_reproducible --against build-release build-win
