#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when they are present.
set -euo pipefail
PKGS=(
  cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libsane-dev libjson-c-dev nlohmann-json3-dev libpugixml-dev libtinyxml2-dev
  libtiff-dev libpng-dev libjpeg-dev libgif-dev libjbig2dec0-dev libleptonica-dev
  libusb-1.0-0-dev libuvc-dev libwebsockets-dev libzip-dev zipcmp zipmerge ziptool
  libflatbuffers-dev flatbuffers-compiler libminini-dev libfftw3-dev libssl-dev
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-chi-sim libzbar-dev libzxing-dev
  qtbase5-dev qtdeclarative5-dev qtquickcontrols2-5-dev qtdeclarative5-dev-tools qttools5-dev-tools
  qml-module-qttest qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-dialogs
  qml-module-qt-labs-platform qml-module-qt-labs-folderlistmodel qml-module-qt-labs-settings
  qml-module-qtgraphicaleffects qml-module-qtqml-models2 qml-module-qtquick-layouts qml-module-qtquick-window2
  qtwayland5 xvfb xauth qpdf poppler-utils libimage-exiftool-perl libtiff-tools zip unzip zint python3-websockets
  imagemagick fonts-dejavu-core libjpeg-turbo-progs fonts-wqy-microhei python3-pil jbig2dec chromium
  libfreetype-dev fonts-ocr-b xdotool libx11-dev libqt5x11extras5-dev
  libxml2-utils locales clang libclang-rt-14-dev libyuv-dev
  tesseract-ocr-osd fonts-liberation fonts-freefont-ttf python-matplotlib-data opencv-data libopencv-objdetect-dev
  fonts-ocr-a fonts-dejavu-extra fonts-dkg-handwriting fonts-arphic-uming tesseract-ocr-chi-tra
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
