#!/usr/bin/env bash
# Packages the stand-alone quorvel.exe for Windows users, in build-mingw/:
#   quorvel-<version>-windows-x64.zip   the folder to unpack by hand
#   quorvel-<version>-windows-x64.msi   the per-user installer (packaging/windows/quorvel.wxs)
#   manifests/                          winget and Scoop manifests describing the two
# Both carry quorvel.exe, the PowerShell completion, the manual as plain text,
# the licence, and the licence of every library linked into the executable.
#
# Arguments go to scripts/build-windows.sh (--tests). Environment:
# WINDOWS_BUILD_DIR (default build-mingw); PACKAGE_DIR (default: the build
# folder); PACKAGE_VERSION (default: the project's version; the Windows check
# packages the same build under a newer one to test upgrades);
# QUORVEL_RELEASE_URL, where a release publishes the zip and the MSI (the
# manifests' download address; default a placeholder under .invalid).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${WINDOWS_BUILD_DIR:-$root/build-mingw}"
out="${PACKAGE_DIR:-$build}"

WINDOWS_BUILD_DIR="$build" "$root/scripts/build-windows.sh" "$@"
"$root/scripts/install-deps.sh" windows
deps="$(JOBS="${JOBS:-2}" "$root/scripts/mingw-deps.sh")"
version="${PACKAGE_VERSION:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")}"
[[ -n "$version" ]] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 1; }
# Windows Installer compares major.minor.build, each a small number.
[[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] && ((BASH_REMATCH[1] < 256 && BASH_REMATCH[2] < 256 &&
  BASH_REMATCH[3] < 65536)) || { echo "version $version is not major.minor.patch within 255.255.65535" >&2; exit 1; }
name="quorvel-$version-windows-x64"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
dir="$stage/$name"
mkdir -p "$dir/licenses" "$out"

cp "$build/quorvel.exe" "$dir/"
cp "$root/completions/quorvel.ps1" "$dir/"
# Windows has no man: the page rendered as text with Windows line ends.
MANWIDTH=80 man -l -E UTF-8 "$root/docs/quorvel.1" 2>/dev/null | col -bx | sed 's/$/\r/' >"$dir/quorvel.txt"
[[ -s "$dir/quorvel.txt" ]] || { echo "could not render docs/quorvel.1" >&2; exit 1; }
sed 's/$/\r/' "$root/LICENSE" >"$dir/LICENSE.txt"
for lib in "$deps"/share/licenses/*/; do
  for file in "$lib"*; do
    sed 's/$/\r/' "$file" >"$dir/licenses/$(basename "$lib").txt"
  done
done

# The installer: the same files, without the zip's README.
msi="$out/$name.msi"
# A product code per version, the same for every build of it: derived from
# the upgrade code and the version.
upgrade_code="$(sed -n 's/.*UpgradeCode="\([0-9a-fA-F-]*\)".*/\1/p' "$root/packaging/windows/quorvel.wxs")"
product_code="$(python3 -c 'import sys, uuid; print(uuid.uuid5(uuid.UUID(sys.argv[1]), "quorvel " + sys.argv[2]))' \
  "$upgrade_code" "$version")"
{
  cat <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Fragment>
    <DirectoryRef Id="LICENSESDIR">
      <Component Id="Licenses" Guid="1bfac810-f339-496a-bcd2-84d88f8d76f3" Win64="yes">
        <RegistryValue Root="HKCU" Key="Software\quorvel" Name="Licenses" Type="string" Value="[LICENSESDIR]"
                       KeyPath="yes"/>
        <RemoveFolder Id="RemoveLicensesDir" On="uninstall"/>
XML
  n=0
  for file in "$dir"/licenses/*; do
    n=$((n + 1))
    echo "        <File Id=\"License$n\" Name=\"$(basename "$file")\" Source=\"\$(var.SourceDir)/licenses/$(basename "$file")\"/>"
  done
  cat <<'XML'
      </Component>
    </DirectoryRef>
    <ComponentGroup Id="Licenses">
      <ComponentRef Id="Licenses"/>
    </ComponentGroup>
  </Fragment>
</Wix>
XML
} >"$stage/licenses.wxs"
rm -f "$msi"
# wixl finds sources only by relative paths.
(cd "$stage" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" -D SourceDir="$name" -o "$msi.tmp" \
  "$root/packaging/windows/quorvel.wxs" licenses.wxs)
# wixl has no Environment element: the standard Environment table, as WiX
# would write it for <Environment Name="PATH" Action="set" Part="last"
# Permanent="no" System="no">. "=-": set at install, removed at uninstall;
# no "*": the user's variable; "[~];" appends to what is there, and only the
# appended part is taken out again.
msibuild "$msi.tmp" \
  -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
  -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('UserPath', '=-PATH', '[~];[INSTALLDIR]', 'Program')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
mv "$msi.tmp" "$msi"

cat >"$dir/README.txt" <<TEXT
quorvel $version for 64-bit Windows

quorvel.exe needs no installation and no DLLs of its own. Put this folder on
your PATH (or copy quorvel.exe to a folder that is), and install Git for
Windows: quorvel runs git for publish, clone, update and pull. The installer,
$name.msi, does the same for you.

  quorvel help            the commands
  quorvel.txt             the manual
  quorvel.ps1             PowerShell completion: add ". <this folder>\quorvel.ps1"
                          to your \$PROFILE
  LICENSE.txt             quorvel's licence
  licenses\\               the licences of the libraries inside quorvel.exe
TEXT
sed -i 's/$/\r/' "$dir/README.txt"

rm -f "$out/$name.zip"
(cd "$stage" && zip -qr -X "$out/$name.zip.tmp" "$name")
mv "$out/$name.zip.tmp" "$out/$name.zip"

python3 "$root/scripts/windows-manifests.py" --msi "$msi" --zip "$out/$name.zip" \
  --url "${QUORVEL_RELEASE_URL:-https://releases.quorvel.invalid/$version}" --out "$out/manifests"
echo "packaged $out/$name.zip and $msi, manifests in $out/manifests"
