#!/bin/sh
# The builder makes a home in which Steam, Arma 3 and its prefix are where the launcher looks.
set -eu
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$("$tool" "$dir/steam")
home="$dir/steam/home"
test -f "$home/.local/share/Steam/steamapps/libraryfolders.vdf"
test -f "$dir/steam/games/SteamLibrary/steamapps/common/Arma 3/arma3_x64.exe"
# What a BattlEye server needs: the BattlEye launcher beside the game and Steam's runtime for it.
test -f "$dir/steam/games/SteamLibrary/steamapps/common/Arma 3/arma3battleye.exe"
test -d "$dir/steam/games/SteamLibrary/steamapps/common/Proton BattlEye Runtime"
test -x "$dir/steam/games/SteamLibrary/steamapps/common/Proton 9.0/proton"
test -d "$dir/steam/games/SteamLibrary/steamapps/compatdata/107410/pfx/drive_c/users/steamuser/Documents/Arma 3 - Other Profiles/Charlie%20Two"
echo "$out" | python3 -c 'import json,sys; d=json.load(sys.stdin); assert d["arma_exe"].endswith("arma3_x64.exe"), d'
if "$tool" 2>/dev/null; then echo "no folder must fail"; exit 1; fi
