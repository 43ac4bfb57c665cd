#!/usr/bin/env bash
# Installs every Debian package that building, running, testing and
# benchmarking Tolvane needs. Idempotent: does nothing when all are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
  libjpeg62-turbo-dev libemf2svg-dev libwmf-dev
  libicu-dev  # pinyin of names (Han-Latin/Names) for the contact list
  libsodium-dev  # Argon2id and secretstream for stores with a password
  libsecret-1-dev  # the sync's server password in the desktop's secret store
  fonts-urw-base35  # libwmf loads its fonts from here; without them it opens no WMF
  libbenchmark-dev
  abook  # the peer the exchange benchmark compares its vCard conversion with
  fonts-noto-cjk
  qt6-translations-l10n  # Qt's own dialogs and buttons in Chinese
  xvfb xauth x11-apps imagemagick
  openbox xdotool  # the password dialog and its boxes under a window manager, real key presses
  # the password dialog under a real Wayland compositor (weston) with Qt's Wayland platform;
  # the desktop entry's "open with" of a .vcf through gio
  weston qt6-wayland libglib2.0-bin
  clang-14 libclang-rt-14-dev
  # the install checks: desktop entry, metainfo, manual page, the Debian
  # package (CPack's dpkg-shlibdeps needs file), the window class under Xvfb
  desktop-file-utils appstream man-db lintian dpkg-dev file x11-utils
  # the sync tests run real CardDAV servers on loopback; openssl makes the
  # self-signed certificate of the certificate-error test
  radicale xandikos openssl
  # independent readers of our vCard export in the exchange tests
  khard python3-vobject
  # SabreDAV under PHP's built-in web server, its data in SQLite
  php-cli php-sabre-dav php-sqlite3
  # the secret store test: a private D-Bus session with a real GNOME Keyring
  dbus-daemon gnome-keyring
  # birthdays: ICU's Chinese calendar; the reminder's tests run a private
  # session bus, its monitor and Debian's notification service on an Xvfb
  libicu-dev dbus-bin notification-daemon
  # the lunar table's test holds it against Debian's other Chinese calendars
  lunar python3-lunardate gir1.2-lunardate-3.0 python3-gi
  # the birthday calendar's tests read the .ics file back with a strict parser
  python3-icalendar
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
