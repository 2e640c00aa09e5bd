# Debian package of the installed program: `cpack -G DEB` in a build tree writes
# tarvimo_<version>_<arch>.deb.

set(CPACK_PACKAGE_NAME "tarvimo")
set(CPACK_PACKAGE_VERSION "${TARVIMO_DISPLAY_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tarvimo developers")
set(CPACK_PACKAGE_CONTACT "Tarvimo developers <tarvimo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "split a large text file into numbered parts of a fixed number of characters")
set(CPACK_PACKAGE_DESCRIPTION
    "可以将较大的TXT文件分割成N个小的TXT文件，可以用来分割小说等文本文档。\n\
Splits a large plain-text file, a novel for example, into numbered part files\n\
that each hold a fixed number of characters. The interface is in Simplified Chinese.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The window is Chinese only and unreadable without a Chinese face; Qt's Chinese translation
# only turns the dialogs' buttons into Chinese.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-cjk | fonts-wqy-zenhei")
# Without Qt's Wayland plug-in a Wayland session runs the window through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, qt6-wayland")

# The libraries' packages and versions come from dpkg-shlibdeps (Debian dpkg-dev) where it is
# installed; without it, the Debian 12 packages the program links against are named here.
find_program(TARVIMO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TARVIMO_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    # What dpkg-shlibdeps found for this program on Debian 12.
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
        ", libc6 (>= 2.34), libgcc-s1 (>= 3.0), libicu72 (>= 72.1~rc-1~)"
        ", libqt6core6 (>= 6.4.0), libqt6gui6 (>= 6.1.2), libqt6widgets6 (>= 6.1.2)"
        ", libstdc++6 (>= 5)")
endif()

include(CPack)
