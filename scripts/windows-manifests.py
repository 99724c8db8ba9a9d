#!/usr/bin/env python3
"""Writes the package-manager manifests of a Windows release: winget's three
files (version, installer, default locale) and a Scoop manifest.

What they say about the package comes from the files themselves: the name,
version, publisher, description and product and upgrade codes from the MSI's
Property table (msiinfo, from msitools), the hashes from the bytes. Only the
download address is given: the folder a release publishes the zip and the
MSI in. Nothing is uploaded.

Usage: windows-manifests.py --msi FILE.msi --zip FILE.zip --url RELEASE_URL --out DIR
Writes DIR/winget/manifests/q/Quorvel/Quorvel/<version>/*.yaml and
DIR/scoop/quorvel.json.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import zipfile

IDENTIFIER = "Quorvel.Quorvel"
MANIFEST_VERSION = "1.6.0"
LOCALE = "en-US"


def msi_properties(path):
    text = subprocess.run(["msiinfo", "export", path, "Property"], check=True, capture_output=True,
                          text=True).stdout
    # Three header lines (names, types, table and key), then one row per line.
    rows = [line.rstrip("\r").split("\t", 1) for line in text.splitlines()[3:] if line]
    return {row[0]: row[1] for row in rows if len(row) == 2}


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def yaml_value(value):
    # A JSON string or list is valid YAML and never misread as a number,
    # a boolean or a mapping.
    return json.dumps(value, ensure_ascii=False)


def yaml_document(kind, fields):
    lines = [f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}.{MANIFEST_VERSION}.schema.json",
             ""]

    def emit(items, indent):
        for key, value in items:
            if isinstance(value, list) and value and isinstance(value[0], dict):
                lines.append(f"{indent}{key}:")
                for entry in value:
                    first = True
                    for k, v in entry.items():
                        lines.append(f"{indent}{'- ' if first else '  '}{k}: {yaml_value(v)}")
                        first = False
            elif isinstance(value, dict):
                lines.append(f"{indent}{key}:")
                emit(value.items(), indent + "  ")
            else:
                lines.append(f"{indent}{key}: {yaml_value(value)}")

    emit(fields, "")
    return "\n".join(lines) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--msi", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--url", required=True, help="where the release's zip and MSI are published")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    props = msi_properties(args.msi)
    missing = [p for p in ("ProductName", "ProductVersion", "Manufacturer", "ProductCode", "UpgradeCode",
                           "ARPCOMMENTS") if not props.get(p)]
    if missing:
        sys.exit(f"{args.msi} has no {', '.join(missing)} in its Property table")
    version = props["ProductVersion"]
    name = props["ProductName"]
    # The zip holds one folder, named like the zip; Scoop unpacks from it.
    top = {member.split("/", 1)[0] for member in zipfile.ZipFile(args.zip).namelist()}
    if len(top) != 1:
        sys.exit(f"{args.zip} does not hold exactly one folder")
    folder = top.pop()
    url = args.url.rstrip("/")
    product_code = props["ProductCode"].upper()
    upgrade_code = props["UpgradeCode"].upper()
    if not upgrade_code.startswith("{"):
        upgrade_code = "{" + upgrade_code + "}"

    common = [("PackageIdentifier", IDENTIFIER), ("PackageVersion", version)]
    winget = os.path.join(args.out, "winget", "manifests", IDENTIFIER[0].lower(), *IDENTIFIER.split("."), version)
    write(os.path.join(winget, f"{IDENTIFIER}.yaml"),
          yaml_document("version", common + [("DefaultLocale", LOCALE), ("ManifestType", "version"),
                                             ("ManifestVersion", MANIFEST_VERSION)]))
    write(os.path.join(winget, f"{IDENTIFIER}.installer.yaml"),
          yaml_document("installer", common + [
              ("InstallerType", "msi"),
              ("Scope", "user"),
              ("InstallModes", ["interactive", "silent", "silentWithProgress"]),
              ("UpgradeBehavior", "install"),
              ("Commands", ["quorvel"]),
              ("Dependencies", {"PackageDependencies": [{"PackageIdentifier": "Git.Git"}]}),
              ("ProductCode", product_code),
              ("AppsAndFeaturesEntries", [{"DisplayName": name, "Publisher": props["Manufacturer"],
                                           "DisplayVersion": version, "ProductCode": product_code,
                                           "UpgradeCode": upgrade_code}]),
              ("Installers", [{"Architecture": "x64", "InstallerUrl": f"{url}/{os.path.basename(args.msi)}",
                               "InstallerSha256": sha256(args.msi).upper()}]),
              ("ManifestType", "installer"),
              ("ManifestVersion", MANIFEST_VERSION),
          ]))
    write(os.path.join(winget, f"{IDENTIFIER}.locale.{LOCALE}.yaml"),
          yaml_document("defaultLocale", common + [
              ("PackageLocale", LOCALE),
              ("Publisher", props["Manufacturer"]),
              ("PackageName", name),
              ("License", "MIT"),
              ("ShortDescription", props["ARPCOMMENTS"]),
              ("Moniker", "quorvel"),
              ("Tags", ["cli", "git", "documentation"]),
              ("ManifestType", "defaultLocale"),
              ("ManifestVersion", MANIFEST_VERSION),
          ]))

    scoop = {
        "version": version,
        "description": props["ARPCOMMENTS"],
        "license": "MIT",
        "depends": "git",
        "architecture": {"64bit": {"url": f"{url}/{os.path.basename(args.zip)}", "hash": sha256(args.zip),
                                   "extract_dir": folder}},
        "bin": "quorvel.exe",
        "notes": "PowerShell completion: add . \"$dir\\quorvel.ps1\" to your $PROFILE",
    }
    write(os.path.join(args.out, "scoop", "quorvel.json"), json.dumps(scoop, indent=4, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
