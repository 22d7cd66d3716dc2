#!/usr/bin/env bash
# Builds the disk images of RustDesk that the tests' download server serves,
# in the hdiutil stand-in's image format, each holding a RustDesk.app signed
# with the codesign stand-in for the deployment's team id:
#
#   rustdesk-macos-x64.dmg       RustDesk.app (Info.plist: version 1.4.1, image x64)
#   rustdesk-macos-arm64.dmg     the same with image arm64, so the two differ
#   rustdesk-macos-tampered.dmg  the x64 app with its Info.plist changed after signing
#
#   RustDesk.app/Contents/Info.plist
#   RustDesk.app/Contents/MacOS/RustDesk       the given RustDesk stand-in (0755)
#   RustDesk.app/Contents/_CodeSignature/OrvenkastStandIn
#
# Usage: make-rustdesk-fixtures.sh <RustDesk stand-in> <hdiutil> <codesign> <team id> <output folder>
set -euo pipefail

if [ "$#" -ne 5 ]; then
  echo "usage: $0 <RustDesk stand-in> <hdiutil> <codesign> <team id> <output folder>" >&2
  exit 2
fi
program="$1"
hdiutil="$2"
codesign="$3"
team="$4"
output="$5"

work="$(mktemp -d "${TMPDIR:-/tmp}/orvenkast-rustdesk-fixtures-XXXXXX")"
trap 'rm -rf "${work}"' EXIT

info_plist() {
  cat <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleExecutable</key><string>RustDesk</string>
    <key>CFBundleIdentifier</key><string>com.carriez.rustdesk</string>
    <key>CFBundleShortVersionString</key><string>$1</string>
    <key>OrvenkastFixtureImage</key><string>$2</string>
</dict>
</plist>
PLIST
}

# volume <name> <version> <image kind>: a volume folder holding a signed RustDesk.app.
volume() {
  local folder="${work}/$1"
  local app="${folder}/RustDesk.app"
  install -d -m 0755 "${app}" "${app}/Contents" "${app}/Contents/MacOS"
  install -m 0755 "${program}" "${app}/Contents/MacOS/RustDesk"
  info_plist "$2" "$3" > "${app}/Contents/Info.plist"
  chmod 0644 "${app}/Contents/Info.plist"
  "${codesign}" --sign "${team}" "${app}" > /dev/null
}

volume x64 1.4.1 x64
volume arm64 1.4.1 arm64
volume tampered 1.4.1 x64
info_plist 1.4.1-changed x64 > "${work}/tampered/RustDesk.app/Contents/Info.plist"

mkdir -p "${output}"
for name in x64 arm64 tampered; do
  "${hdiutil}" create -volname RustDesk -ov -srcfolder "${work}/${name}" "${output}/rustdesk-macos-${name}.dmg.partial" > /dev/null
  mv -f "${output}/rustdesk-macos-${name}.dmg.partial" "${output}/rustdesk-macos-${name}.dmg"
done
