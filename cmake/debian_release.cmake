# TARVIMO_DEBIAN_RELEASE: the major version of the Debian release this builds on (12, 13), from
# /etc/os-release, or empty on any other system or a Debian without a number (testing, sid).
set(TARVIMO_DEBIAN_RELEASE "")
if(EXISTS /etc/os-release)
    file(STRINGS /etc/os-release tarvimo_os_id REGEX "^ID=")
    file(STRINGS /etc/os-release tarvimo_os_version REGEX "^VERSION_ID=")
    # Values may stand in quotes.
    string(REGEX REPLACE "^ID=\"?([^\"]*)\"?$" "\\1" tarvimo_os_id "${tarvimo_os_id}")
    string(REGEX REPLACE "^VERSION_ID=\"?([^\"]*)\"?$" "\\1" tarvimo_os_version
           "${tarvimo_os_version}")
    if(tarvimo_os_id STREQUAL "debian" AND tarvimo_os_version MATCHES "^[0-9]+$")
        set(TARVIMO_DEBIAN_RELEASE "${tarvimo_os_version}")
    endif()
endif()
