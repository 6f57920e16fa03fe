# Debian's hardening flags, as its own packages are built with: the stack protector,
# _FORTIFY_SOURCE, format-string checks, full RELRO and BIND_NOW (PIE is the compiler's
# default). Only these are taken from dpkg-buildflags; its -g, -O2 and path maps would
# override the build type's choices and the paths that the debugger and the tests rely on.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)

function(kestrova_debian_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(kept)
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-fstack-(protector|clash-protection)|^-fcf-protection|^-D_FORTIFY_SOURCE="
       OR flag MATCHES "^-Wformat|^-Werror=format-security$|^-Wl,-z,(relro|now)$")
      list(APPEND kept ${flag})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

kestrova_debian_flags(CPPFLAGS hardening_cppflags)
kestrova_debian_flags(CXXFLAGS hardening_cxxflags)
kestrova_debian_flags(LDFLAGS hardening_ldflags)
# C and C++ get the same compile flags from dpkg-buildflags; the C++ set serves both.
add_compile_options(${hardening_cppflags} ${hardening_cxxflags})
add_link_options(${hardening_ldflags})
string(REPLACE ";" " " shown "${hardening_cppflags};${hardening_cxxflags};${hardening_ldflags}")
message(STATUS "Hardening: ${shown}")
