# Debian package of the installed program: `cpack -G DEB` in a build tree writes
# tarvimo_<version>_<arch>.deb, for the Debian release it was built on.

set(CPACK_PACKAGE_NAME "tarvimo")
# The libraries' packages differ between Debian releases (libicu72 on 12, libicu76 on 13; Qt's
# libraries took a t64 name on 13), so a package serves only the release it was built on, and its
# version says which: 1.00+deb13. A later release's build sorts after an earlier one's, so the
# package upgrades with the system.
set(tarvimo_package_version "${TARVIMO_DISPLAY_VERSION}")
if(TARVIMO_DEBIAN_RELEASE)
    string(APPEND tarvimo_package_version "+deb${TARVIMO_DEBIAN_RELEASE}")
endif()
set(CPACK_PACKAGE_VERSION "${tarvimo_package_version}")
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

# The libraries' packages and versions, as the release names them, come from dpkg-shlibdeps
# (Debian's dpkg-dev), which cpack needs for that.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
