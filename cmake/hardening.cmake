# Debian's hardening on every build, the tests' and benchmarks' as well as the package's, so
# that what is tested is the code that ships: what dpkg-buildflags gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all (a strong stack protector, format checks, fortified
# string functions, read-only relocations bound at start, PIE), and the stack-clash and
# control-flow protection that newer dpkg releases add to it.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat
                    -Werror=format-security -Wdate-time)
add_link_options(-Wl,-z,relro -Wl,-z,now)
# Fortification needs the optimiser, so a Debug build goes without it. So does a sanitizer
# build: the sanitizer checks every access against the real bounds, and the fortified variants
# of the string functions would take calls past some of its interceptors.
if(NOT KEYCLACK_SANITIZE AND NOT KEYCLACK_TSAN AND NOT KEYCLACK_FUZZ)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
