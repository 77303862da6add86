# `cpack -G DEB` in the build tree: the binary, its manual page, the licence and the
# changelog, with the shared libraries it links found by dpkg-shlibdeps so that installing the
# package pulls them in.

# The licence in Debian's machine-readable form, and the changelog in Debian's format,
# compressed: what every package carries in its documentation folder.
keyclack_gzip(keyclack_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog
              ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME keyclack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Keyclack")
set(CPACK_PACKAGE_CONTACT "Keyclack developers <developers@keyclack.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Morse code trainer for a text terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "Keyclack sends the International Morse Code of the letters and digits as
exactly timed tones and draws a menu on an 80x25 text screen. Learn
Characters sends a random character and judges what you type; Type
Characters sends the line you type, with standard word spacing. The speed
is five, thirteen or twenty words per minute. It plays through PulseAudio,
PipeWire or ALSA, and runs silently without a sound device.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sound server's client library and ALSA's are loaded when a sound first plays, so
# shlibdeps does not see them; without one the trainer plays through the other, or silently.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libpulse0, libasound2")
include(CPack)
