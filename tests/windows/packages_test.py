#!/usr/bin/env python3
"""Checks what scripts/package-windows.sh wrote against the files it describes:
the version resources of quorvel.exe and the MSI, the MSI's install scope,
PATH entry and contents (the zip's, less its README), and the winget and
Scoop manifests (hashes, codes, names, addresses).

Usage: packages_test.py PACKAGE_DIR VERSION QUORVEL_EXE
Ends with "N passed, M failed"; exit status 1 when anything failed.
"""
import glob
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import uuid
import zipfile

import yaml

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(os.path.dirname(here))
out, version, exe = sys.argv[1:4]
name = f"quorvel-{version}-windows-x64"
msi = os.path.join(out, name + ".msi")
zip_path = os.path.join(out, name + ".zip")
passed = failed = 0


def check(what, got, want):
    global passed, failed
    if got == want:
        passed += 1
        print(f"ok    {what}")
    else:
        failed += 1
        print(f"FAIL  {what}\n      expected {want!r}\n      got      {got!r}")


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def table(name):
    lines = run("msiinfo", "export", msi, name).splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# quorvel.exe: the version resource, as the resource compiler reads it back.
rc = run("x86_64-w64-mingw32-windres", "-i", exe, "-J", "coff", "-O", "rc")
strings = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
numbers = re.search(r"FILEVERSION (\d+), *(\d+), *(\d+), *(\d+)", rc)
check("exe: FILEVERSION", numbers and ".".join(numbers.groups()), version + ".0")
check("exe: product name, versions, description",
      {k: strings.get(k) for k in ("ProductName", "ProductVersion", "FileVersion", "OriginalFilename")} |
      {"FileDescription": bool(strings.get("FileDescription"))},
      {"ProductName": "quorvel", "ProductVersion": version, "FileVersion": version,
       "OriginalFilename": "quorvel.exe", "FileDescription": True})

# The MSI's summary (its "version resource") and identity.
summary = dict(line.split(": ", 1) for line in run("msiinfo", "suminfo", msi).splitlines() if ": " in line)
check("msi: summary names the product, version and publisher",
      (summary.get("Subject", "").startswith(f"quorvel {version}:"), summary.get("Author")),
      (True, "The quorvel authors"))
check("msi: 64-bit package", summary.get("Template"), "x64;1033")
# Word count bit 8: the installer needs no elevation (a per-user install).
check("msi: installs without elevation", int(summary.get("Source", "0").split()[0]) & 8, 8)
props = {row["Property"]: row["Value"] for row in table("Property")}
with open(os.path.join(root, "packaging", "windows", "quorvel.wxs"), encoding="utf-8") as f:
    upgrade_code = re.search(r'UpgradeCode="([^"]+)"', f.read()).group(1)
check("msi: properties",
      {k: props.get(k) for k in ("ProductName", "ProductVersion", "Manufacturer", "ALLUSERS", "MSIINSTALLPERUSER")} |
      {"UpgradeCode": props.get("UpgradeCode", "").strip("{}").lower()},
      {"ProductName": "quorvel", "ProductVersion": version, "Manufacturer": "The quorvel authors", "ALLUSERS": None,
       "MSIINSTALLPERUSER": None, "UpgradeCode": upgrade_code.lower()})
check("msi: the product code follows the version",
      props.get("ProductCode"), "{%s}" % str(uuid.uuid5(uuid.UUID(upgrade_code), "quorvel " + version)).upper())
directories = {row["Directory"]: row for row in table("Directory")}
path = []
d = "INSTALLDIR"
while d in directories and directories[d]["Directory_Parent"]:
    path.insert(0, (d, directories[d]["DefaultDir"]))
    d = directories[d]["Directory_Parent"]
# "." is a standard folder Windows Installer names by its id.
check("msi: installs to %LOCALAPPDATA%\\Programs\\quorvel", [dir if dir != "." else id for id, dir in path],
      ["LocalAppDataFolder", "Programs", "quorvel"])
check("msi: appends the folder to the user's PATH, taken out at uninstall",
      [(r["Name"], r["Value"], r["Component_"]) for r in table("Environment")],
      [("=-PATH", "[~];[INSTALLDIR]", "Program")])
sequence = {r["Action"] for r in table("InstallExecuteSequence")}
check("msi: the environment actions run", {"WriteEnvironmentStrings", "RemoveEnvironmentStrings"} <= sequence, True)
upgrade = table("Upgrade")
check("msi: removes older versions and refuses downgrades",
      sorted((r["UpgradeCode"].strip("{}").lower(), r["VersionMin"], r["VersionMax"]) for r in upgrade),
      sorted([(upgrade_code.lower(), "", version), (upgrade_code.lower(), version, "")]))

# The MSI holds the zip's files, byte for byte, less the zip's README.
with tempfile.TemporaryDirectory() as tmp:
    subprocess.run(["msiextract", "-C", tmp, msi], check=True, capture_output=True)
    files = [p for p in glob.glob(os.path.join(tmp, "**", "*"), recursive=True) if os.path.isfile(p)]
    base = os.path.dirname(next((p for p in files if os.path.basename(p) == "quorvel.exe"), tmp))
    installed = {os.path.relpath(p, base).replace(os.sep, "/"): sha256(p) for p in files}
    with zipfile.ZipFile(zip_path) as z:
        zipped = {n.split("/", 1)[1]: hashlib.sha256(z.read(n)).hexdigest()
                  for n in z.namelist() if not n.endswith("/") and n != f"{name}/README.txt"}
check("msi: the zip's files, byte for byte", installed, zipped)
check("msi and zip: the built quorvel.exe, the manual, completion and licences",
      (zipped.get("quorvel.exe") == sha256(exe), {"quorvel.ps1", "quorvel.txt", "LICENSE.txt"} <= zipped.keys(),
       any(n.startswith("licenses/") for n in zipped)), (True, True, True))

# winget: the three files of one version, agreeing with each other and with the MSI.
winget = os.path.join(out, "manifests", "winget", "manifests", "q", "Quorvel", "Quorvel", version)
docs = {}
for kind, file in (("version", "Quorvel.Quorvel.yaml"), ("installer", "Quorvel.Quorvel.installer.yaml"),
                   ("defaultLocale", "Quorvel.Quorvel.locale.en-US.yaml")):
    with open(os.path.join(winget, file), encoding="utf-8") as f:
        docs[kind] = yaml.safe_load(f)
check("winget: three files of one package version",
      {k: (d.get("PackageIdentifier"), d.get("PackageVersion"), d.get("ManifestType"), d.get("ManifestVersion"))
       for k, d in docs.items()},
      {k: ("Quorvel.Quorvel", version, k, "1.6.0") for k in docs})
check("winget: the default locale is the locale file's",
      docs["version"].get("DefaultLocale"), docs["defaultLocale"].get("PackageLocale"))
installer = docs["installer"]
[entry] = installer.get("Installers") or [None]
check("winget: the MSI's hash, name and codes",
      (entry["InstallerSha256"], entry["InstallerUrl"].rsplit("/", 1)[-1], entry["Architecture"],
       installer.get("InstallerType"), installer.get("Scope"), installer.get("ProductCode"),
       installer["AppsAndFeaturesEntries"][0]["UpgradeCode"].strip("{}").lower(),
       installer["AppsAndFeaturesEntries"][0]["DisplayVersion"]),
      (sha256(msi).upper(), name + ".msi", "x64", "msi", "user", props.get("ProductCode"), upgrade_code.lower(),
       version))
check("winget: publisher and name as the MSI registers them",
      (docs["defaultLocale"].get("Publisher"), docs["defaultLocale"].get("PackageName")),
      (props.get("Manufacturer"), props.get("ProductName")))

# Scoop: the zip, unpacked from its one folder, quorvel.exe inside.
with open(os.path.join(out, "manifests", "scoop", "quorvel.json"), encoding="utf-8") as f:
    scoop = json.load(f)
arch = scoop["architecture"]["64bit"]
with zipfile.ZipFile(zip_path) as z:
    members = set(z.namelist())
check("scoop: the zip's hash, name and folder, quorvel.exe inside",
      (scoop["version"], arch["hash"], arch["url"].rsplit("/", 1)[-1], f'{arch["extract_dir"]}/{scoop["bin"]}' in members),
      (version, sha256(zip_path), name + ".zip", True))
check("winget and Scoop download from one release folder",
      entry["InstallerUrl"].rsplit("/", 1)[0], arch["url"].rsplit("/", 1)[0])

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
