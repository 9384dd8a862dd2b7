#!/usr/bin/env bash
# Measures how much of each parser the fuzz targets reach: builds the replay
# programs with clang's source-based coverage, runs every target over its
# seed corpus, its regressions and what scripts/fuzz.sh has learned so far
# (build-fuzz/corpus/<name>), and reports line and region coverage of the
# parser's own source files.
#
# usage: scripts/fuzz-coverage.sh [TARGET...]   (default: every target)
#
# Writes build-cov/coverage/summary.md (the table of fuzz/README.md) and, per
# target, build-cov/coverage/<name>/: functions.txt (per function),
# uncovered.txt (lines never run) and html/ (annotated sources).
# QUILLARY_COVERAGE_BUILD, QUILLARY_FUZZ_BUILD and QUILLARY_BUILD_JOBS
# (default 4) change the folders and the build's parallelism.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLARY_COVERAGE_BUILD:-$here/build-cov}"
learned="${QUILLARY_FUZZ_BUILD:-$here/build-fuzz}/corpus"
jobs="${QUILLARY_BUILD_JOBS:-4}"
out="$build/coverage"

# The parser's own sources per target. "file@regex" counts only the functions
# of file whose name (without its class) matches regex as a whole,
# "file@!regex" all but those (for files that also hold code no outside input
# reaches, such as writers or network requests).
declare -A sources=(
  [appcast_reply]="MvQuillarySvc/server/AppCastRequest.cpp@parseAppCast|storeEntitlements"
  [asset_merge]="MvQuillarySvc/assets/Asset.cpp@fromAppCastItem|fromServiceEntity|setData|zel|zels|zelKeys|productKey|conditions|verifications|downloadUrl|isValidId|packageFileName|fileSha256|updateLaunchPath|upToLastAmp|expressionJson|firstFile|isText MvQuillarySvc/assets/AssetManagerMerge.cpp MvQuillarySvc/assets/AssetManager.cpp@loadAssets|findAsset|normalisedState"
  [cabinet_extract]="platform/msi/CabinetExtractor.cpp"
  [cabinet_reader]="platform/msi/CabinetReader.cpp platform/msi/CabinetWriter.cpp"
  [msi_transform]="platform/msi/CompoundFile.cpp@read|streamExtent|stream|storage|nameLess platform/msi/MsiTransformCodec.cpp@readPool|readTable|columns|tablesSchema|columnsSchema|decodeText|binaryStreamName|getRaw|fieldBytes platform/msi/MsiPropertySet.cpp@read|get32 platform/msi/MsiStreamName.cpp@decode|unpacked"
  [chain_updates]="MvQuillarySvc/transactions/ChainUpdatesFile.cpp"
  [chained_updates_reader]="MvQuillarySetup/updates/ChainUpdatesReader.cpp MvQuillarySetup/updates/UpdatePaths.cpp MvQuillarySetup/updates/InstalledZelList.cpp@ParseIdentifier"
  [command_line]="MvQuillaryUtil/CommandLine.cpp"
  [cu_reply]="MvQuillarySvc/server/CURequest.cpp@parseCUResponse|onFinished|updateParents"
  [deployment_command]="MvQuillarySvc/deployment/DeploymentCommand.cpp@!forPackage|quotedPath"
  [download_info]="download-manager/src/DownloadRequestLogImp.cpp@loadFrom|isStoredState|splitAtComma|isToken download-manager/src/DownloadRequestImp.cpp"
  [drop_ini]="MvQuillarySvc/watch/SystemWatcher.cpp@harvestINIfile|parseMap|toJson|readDropFile"
  [http_range]="download-manager/stages/http/HttpResponseCheck.cpp download-manager/stages/http/SfxPayloadHeader.cpp"
  [hw_rules]="MvQuillarySetup/hardware-checks/RequirementChecker.cpp platform/devices/GraphicsDeviceTable.cpp@parse|readApi|packVersion|fail"
  [ipc_stream]="MvQuillaryIPC/IPCStreamReader.cpp MvQuillaryIPC/IPCMessageCodec.cpp@!pack|toWire|packToBytes|utf16LeBytes MvQuillaryIPC/IPCCipher.cpp@!encipherCbc MvQuillaryIPC/IPCHeldSize.cpp MvQuillaryIPC/IPCLog.cpp@unparsed"
  [json_reader]="MvQuillaryUtil/JsonReader.cpp MvQuillaryUtil/JsonWriter.cpp"
  [lzma2_checkpoint]="download-manager/stages/lzma/Lzma2Decoder.cpp@restore|phaseConsistent|save download-manager/stages/lzma/LZMA2StreamWriterImp.cpp@loadCheckpoint|saveCheckpoint"
  [lzma2_decoder]="download-manager/stages/lzma/Lzma2Decoder.cpp download-manager/stages/lzma/LZMA2StreamWriterImp.cpp download-manager/stages/lzma/LZMA2StreamReaderImp.cpp"
  [msi_command_line]="platform/msi/MsiCommandLine.cpp"
  [msi_condition]="platform/msi/MsiCondition.cpp platform/msi/MsiFormat.cpp@!setLimit"
  [msi_journal]="platform/msi/MsiInstallJournal.cpp@parse|line|typeOf|typeName|valueFrom|valueObject|compact"
  [msi_shortcut_arguments]="platform/msi/MsiDesktopEntry.cpp"
  [msi_rows]="platform/msi/MsiDatabase.cpp@!commit|exportTable|importTable|applyTransform|handleName|isDatabase platform/msi/MsiPackageProbe.cpp platform/msi/MsiView.cpp platform/msi/MsiRecord.cpp@!setInteger|setString platform/msi/MsiSummaryInfo.cpp platform/msi/probe/quillary-msi-probe.cpp@!__lsan_default_suppressions|__asan_default_options MvQuillarySetup/msidb/MsiRowView.cpp MvQuillarySetup/msidb/MsiColumnReader.cpp MvQuillarySetup/msidb/MsiDbUtil.cpp@GetTableValue|GetDatabaseProperty|GetUninstallRegistryKey|firstRow MvQuillarySetup/msidb/ComponentData.cpp@Read MvQuillarySetup/msidb/ConditionData.cpp@Read MvQuillarySetup/msidb/DirectoryData.cpp@Read MvQuillarySetup/msidb/FeatureComponentsData.cpp@Read MvQuillarySetup/msidb/FeatureData.cpp@Read MvQuillarySetup/msidb/FileData.cpp@Read MvQuillarySetup/msidb/MediaData.cpp@Read MvQuillarySetup/msidb/ReserveCostData.cpp@Read MvQuillarySetup/msidb/ShortcutData.cpp@Read platform/msi/MsiFormat.cpp@!setLimit MvQuillarySetup/msidb/IMsiReader.cpp"
  [partial_download]="MvQuillarySvc/transactions/Download.cpp@parseContentRange|readByteCount"
  [product_updates_reply]="MvQuillarySvc/server/ProductUpdatesRequest.cpp@validateResponseData|broadcastServerError|parseProductUpdatesResponse|getPackageUpdateMap|getUpdateCuDataMap|moveProductCoreUpdatesFront|addUpdateChain|sortProdZel2Updates"
  [product_xml]="MvQuillarySvc/watch/ZelReader.cpp@parseZelPackages|containsIdentifier|readTree|collectZelValues MvQuillarySvc/watch/QuillaryServiceSystemEventWatcherWin.cpp@eventIdOf platform/eventlog/EventLogSubscription.cpp@providerOf"
  [profile_ini]="platform/profileini/IniDocument.cpp platform/profileini/IniLine.cpp platform/profileini/IniTextReader.cpp platform/profileini/IniFileReader.cpp platform/profileini/ProfileIni.cpp@getString|getSectionNames|getKeys|getSection|unquoted MvQuillaryUtil/IniReader.cpp"
  [proxy_command_line]="MvQuillarySvcProxy/ProxyCommandLine.cpp"
  [proxy_list]="MvQuillarySvc/util/MvQuillarySvcUtilProxy.cpp@parseProxyList"
  [registry_hive]="platform/registry/RegistryHiveFile.cpp@load platform/registry/RegistryTreeJson.cpp platform/registry/RegistryTree.cpp@child|find|subKeyNames|valueNames|value|toJson|fromJson|sameName"
  [sds_request]="MvQuillarySvc/store/SdsHandler.cpp@!registerRequests|sdsId MvQuillarySvc/store/SdsUpdater.cpp MvQuillarySvc/store/SdsQuery.cpp"
  [session_environment]="platform/sessions/SessionEnvironment.cpp@isSessionVariable|fromEnvironBlock|sessionVariables"
  [session_file]="platform/sessions/SessionFile.cpp"
  [unit_file]="platform/tasks/UnitFile.cpp platform/tasks/TimerFolder.cpp@!deleteTask|reload|defaultPath"
  [instproxy_command_line]="MvQuillarySvcInstProxy/InstProxyCommandLine.cpp MvQuillarySvcInstProxy/WinInstall.cpp@updateCommand|splitParameters|quoted"
  [install_server_request]="MvQuillarySetupInt/InstallServerRequest.cpp"
  [install_record]="MvQuillarySetupInt/InstallRecord.cpp MvQuillarySetupInt/InstSvcCommandLine.cpp MvQuillarySetupInt/InstallCommand.cpp MvQuillarySetupInt/PatchWrapperProbe.cpp"
  [setup_ini]="MvQuillarySetup/config/CIniReader.cpp MvQuillarySetup/msg/StringTableFile.cpp@parse|unescape MvQuillarySetup/cmdline/CmdLineInfo.cpp@!Instance|FindProperty"
  [setup_session]="MvQuillarySetup/api/MvQuillarySetupImp.cpp MvQuillarySetup/api/CommandLineSecrets.cpp MvQuillarySetup/cmdline/CmdLineInfo.cpp@Parse|SetOption|SetValue|Reset"
  [tar_checkpoint]="download-manager/stages/tar/TARStreamWriterImp.cpp@saveCheckpoint|loadCheckpoint|putLinks|getLinks download-manager/stages/tar/TARStreamUnpackImp.cpp@saveCheckpoint|loadCheckpoint download-manager/stages/BlobIo.cpp"
  [file_checkpoint]="download-manager/stages/file/GenericFileStreamWriterImp.cpp"
  [tar_reader]="download-manager/stages/tar/TARStreamWriterImp.cpp@!saveCheckpoint|loadCheckpoint|putLinks|getLinks download-manager/stages/tar/TARStreamUnpackImp.cpp@setDestDir download-manager/stages/tar/TarHeader.cpp@!build download-manager/stages/tar/SafePath.cpp download-manager/stages/tar/DestTree.cpp"
  [update_feed]="MvQuillaryUpdater/UpdateFeed.cpp"
  [utf16_codec]="platform/encoding/Utf16Codec.cpp@!readFile|writeFile|writeBytesAtomically|setError"
  [version_resource]="platform/versionresource/VersionResource.cpp@readBytes|readFromView|peRoot|readFixedInfo platform/versionresource/PeVersionResource.cpp platform/versionresource/VersionInfoBlock.cpp platform/versionresource/ElfVersionSection.cpp platform/versionresource/VersionStrings.cpp@!value platform/trust/AuthenticodeImage.cpp"
  [signature]="platform/trust/TrustVerifier.cpp platform/trust/AuthenticodeImage.cpp"
  [fetchor_ini]="download-manager/src/LaunchSettings.cpp"
  [proxy_reply]="download-manager/src/ProxyAuthHeader.cpp download-manager/src/ProxyManager.cpp@splitEntry"
  [mount_table]="platform/disk/MountTable.cpp"
  [event_journal]="platform/eventlog/EventJournalLines.cpp platform/eventlog/EventLogSubscription.cpp@providerOf"
  [deployment_script]="MvQuillarySvc/deployment/DeploymentScript.cpp platform/encoding/Utf16Codec.cpp@decode|fromUtf16Bytes"
  [zel_registry]="MvQuillarySvc/watch/ZelReader.cpp@!parseZelPackages|readTree|collectZelValues outside/zel2/zel2.cpp"
  [setup_install_texts]="MvQuillarySetup/install/CInstallerMessageParser.cpp MvQuillarySetup/install/ArgumentSplitter.cpp MvQuillarySetup/install/EnvExpansion.cpp"
  [product_text]="MvQuillarySetup/product/ProductText.cpp MvQuillarySetup/product/PropertyMap.cpp MvQuillarySetup/product/CProductPaths.cpp@GetExeParams|ExpandedPath|ReplacePathTag|ExpandExeParams|setPath MvQuillarySetup/product/CProductInit.cpp@ReadInstallDirTag|ReadContentPathTag MvQuillarySetup/product/CProductLanguage.cpp@AddTransformToCommandLine"
  [product_section]="MvQuillarySetup/product/CProductInit.cpp MvQuillarySetup/product/CLangPack.cpp MvQuillarySetup/product/CProductPaths.cpp@GetExePath|GetExeFullPath|GetBkImagePath|FindLangPack|GetDescription|GetDiskCost|GetDiskCostInBytes|AddDiskCostToSystemDrive|GetDownloadSection MvQuillarySetup/product/CProductLanguage.cpp@HasLanguagePack|IsLanguageSupported|OnLanguageChanged|AddLangPack|CreateLangPackList|CreateLangPackProduct|AppendTransforms|AppendImageTransforms|GetTransformFileName|GetConfigTransformName|GetLangPackPath|GetSelectedMediaLanguage|InitPatchState MvQuillarySetup/product/CProductPackage.cpp@GetTempExeFullPath|insideLocal|SetSubComponents|LoadMedia"
  [skerrow_settings]="ui-support/CSkerrowSettingsImp.cpp@!loadSettings|loadKey|loadFolder|storeDefault|migrateLegacySettings|importDeploymentSettings|exportSettings|defaultPlaces|userDownloadsFolder|publicDownloadsFolder|getSettings ui-support/SkerrowSettingRules.cpp ui-support/SkerrowVolumePaths.cpp ui-support/VersionNumber.cpp"
  [addin_xml]="host-addin/XmlNavigator.cpp host-addin/TokenValidationReply.cpp"
  [signin_reply]="outside/MvWebServices/SignInWire.cpp@!sign|sameSignature|jsonObject ui-support/CEntitlementList.cpp"
  [known_folders]="platform/roots/KnownFolders.cpp@fromWindowsPath|driveRootOf|joinClamped|cleaned|underRoot"
  [updater_command_line]="MvQuillaryUpdater/UpdaterCommandLine.cpp"
  [updater_config]="MvQuillaryUpdater/UpdaterConfig.cpp platform/profileini/ProfileIni.cpp@getString|unquoted platform/profileini/IniLine.cpp platform/profileini/IniTextReader.cpp platform/profileini/IniFileReader.cpp"
  [result_channel]="platform/process/ResultChannel.cpp"
  [copy_trailer]="MvQuillarySvcProxy/FileCopy.cpp"
  [service_request]="MvQuillarySvc/host/QuillaryService.cpp@processIPCMessage|processRequest|processProxyEvent|validateRequest MvQuillarySvc/sessions/SessionManager.cpp MvQuillarySvc/settings/SettingManager.cpp@process|processSettingChange MvQuillarySvc/assets/AssetManagerRequests.cpp MvQuillarySvc/transactions/TransactionManager.cpp@process MvQuillarySvc/host/PeerIdentity.cpp"
  [service_control]="MvQuillarySetup/wuctl/FileServiceControlManager.cpp MvQuillarySetup/wuctl/CWindowsUpdateControl.cpp@!Instance"
  [dispatcher_input]="analytics-uploader/DispatcherCommandLine.cpp analytics-uploader/WildcardFilter.cpp analytics-uploader/TextCharacters.cpp analytics-uploader/PathUtil.cpp@join|parentFolder|fileName|extension|root|canonical analytics-uploader/DispatcherLog.cpp@printable analytics-uploader/FolderMutex.cpp@nameFor"
  [pnipc_frames]="outside/PnIPC/IpcFrame.cpp"
  [jsonrpc_message]="browser-components/JsonRpcProxyImp.cpp@handleMessage|handleRequest|dispatch|invokeAsyncWorker|getOrCreateScriptableObject browser-components/CallContextTable.cpp"
  [call_result]="browser-components/CallResult.cpp browser-components/JsonText.cpp browser-components/OutgoingCallbacks.cpp@invoke"
  [ui_resources]="desktop-ui/app/CResourceLibrary.cpp desktop-ui/app/CSettingsBridge.cpp@consentValueOf"
  [page_call_arguments]="desktop-ui/app/interop/PageCallArguments.cpp desktop-ui/app/interop/BalloonOptions.cpp desktop-ui/app/interop/PageCallRunner.cpp"
)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$here"/fuzz/*/; do
    [ -f "$d/CMakeLists.txt" ] && targets+=("$(basename "$d")")
  done
fi
for t in "${targets[@]}"; do
  [ -n "${sources[$t]:-}" ] || { echo "no parser sources listed for $t in $0" >&2; exit 2; }
done

for tool in llvm-cov llvm-profdata; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian package llvm)" >&2; exit 2; }
done
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate \
  -DQUILLARY_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
# The package probe runs in a process of its own; its profile is merged too.
cmake --build "$build" --parallel "$jobs" --target "${targets[@]/%/_replay}" quillary-msi-probe

# The coverage mapping names sources as the compiler was given them; with
# ccache's CCACHE_BASEDIR these are relative to the build folder.
equivalence="-path-equivalence=$build/$(realpath --relative-to="$build" "$here"),$here"
objects=()
for so in "$build"/bin/*.so "$build/bin/quillary-msi-probe"; do objects+=(-object "$so"); done

mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
for t in "${targets[@]}"; do
  dir="$out/$t"
  rm -rf "$dir"
  mkdir -p "$dir/profiles"
  files=()
  for entry in ${sources[$t]}; do files+=("$here/${entry%%@*}"); done
  echo "== $t"
  # %p: one profile a process (the package probe is a child process).
  if ! LLVM_PROFILE_FILE="$dir/profiles/%p.profraw" "$build/bin/${t}_replay" \
      "$here/fuzz/$t/corpus" "$here/fuzz/$t/regressions" "$learned/$t" 2>"$dir/replay.log" | tail -1; then
    echo "the replay of $t failed (a crashing input: see $dir/replay.log); the counts miss its process" >&2
  fi
  llvm-profdata merge -sparse -o "$dir/$t.profdata" "$dir"/profiles/*.profraw
  rm -rf "$dir/profiles"
  cov=("$equivalence" "$build/bin/${t}_replay" "${objects[@]}" -instr-profile="$dir/$t.profdata")
  llvm-cov report -show-functions -Xdemangler=c++filt "${cov[@]}" "${files[@]}" >"$dir/functions.txt" 2>/dev/null
  llvm-cov show -format=text -Xdemangler=c++filt "${cov[@]}" "${files[@]}" >"$dir/show.txt" 2>/dev/null
  llvm-cov export -format=text "${cov[@]}" "${files[@]}" 2>/dev/null | python3 -c '
import json, subprocess, sys
# Each function: file, first and last line, demangled name.
rows = []
for f in json.load(sys.stdin)["data"][0]["functions"]:
    first = [r for r in f["regions"] if r[5] == 0]
    if first:
        rows.append((f["filenames"][0], min(r[0] for r in first), max(r[2] for r in first), f["name"]))
names = subprocess.run(["c++filt"], input="\n".join(r[3] for r in rows), capture_output=True, text=True).stdout.split("\n")
for (path, a, b, _), name in zip(rows, names):
    print("%s\t%d\t%d\t%s" % (path, a, b, name))
' >"$dir/ranges.txt"
  llvm-cov show -format=html -output-dir="$dir/html" -Xdemangler=c++filt "${cov[@]}" "${files[@]}" 2>/dev/null
  printf '%s\n' ${sources[$t]} >"$dir/sources.txt"
done

python3 - "$here" "$out" "${targets[@]}" <<'EOF'
import os, re, sys

here, out, targets = sys.argv[1], sys.argv[2], sys.argv[3:]
# Name, then regions, lines and branches: each as count, missed, percentage.
row = re.compile(r'^(.*\S)\s+(\d+)\s+(\d+)\s+(?:[\d.]+%|-)\s+(\d+)\s+(\d+)\s+(?:[\d.]+%|-)\s+\d+\s+\d+\s+(?:[\d.]+%|-)\s*$')

def functions(path):
    """Per file: a list of (name, regions, missed regions, lines, missed lines)."""
    result, current = {}, None
    for line in open(path, encoding='utf-8', errors='replace'):
        m = re.match(r"^File '(.*)':$", line.strip())
        if m:
            current = os.path.relpath(m.group(1), here)
            result.setdefault(current, [])
            continue
        m = row.match(line)
        if current and m and not line.startswith(('Name', 'TOTAL', '---')):
            result[current].append((m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5))))
    return result

def uncovered(path, single):
    """Per file: the ranges of lines that have a count of zero. With a single
    source file, llvm-cov names no file: it is single."""
    result, current, start, last = {}, single, None, None
    if single:
        result[single] = []
    def close():
        if current and start is not None:
            result[current].append((start, last))
    for line in open(path, encoding='utf-8', errors='replace'):
        if line.startswith('/') and line.rstrip().endswith(':'):
            close()
            start = None
            current = os.path.relpath(line.rstrip()[:-1], here)
            result.setdefault(current, [])
            continue
        m = re.match(r'^\s*(\d+)\|\s*(\S*)\|', line)
        if not m or current is None:
            continue
        number, count = int(m.group(1)), m.group(2)
        if count == '0':
            if start is None or number != last + 1:
                close()
                start = number
            last = number
        elif count:
            close()
            start = None
    close()
    return result

def pct(missed, total):
    return '-' if total == 0 else '%.0f%%' % (100.0 * (total - missed) / total)

table = ['| target | parser sources | lines | regions | functions never run |',
         '|---|---|---:|---:|---|']
for t in targets:
    d = os.path.join(out, t)
    entries = open(os.path.join(d, 'sources.txt')).read().split()
    funcs = functions(os.path.join(d, 'functions.txt'))
    ranges = []
    for line in open(os.path.join(d, 'ranges.txt'), encoding='utf-8', errors='replace'):
        fpath, a, b, fname = line.rstrip('\n').split('\t', 3)
        ranges.append((os.path.relpath(fpath, here), int(a), int(b), fname))
    gaps = uncovered(os.path.join(d, 'show.txt'), entries[0].partition('@')[0] if len(entries) == 1 else None)
    regions = missed_regions = lines = missed_lines = 0
    never, names, notes = [], [], []
    for entry in entries:
        path, _, pattern = entry.partition('@')
        exclude = pattern.startswith('!')
        pattern = pattern.lstrip('!')
        names.append(os.path.basename(path) + ((' (all but ' if exclude else ' (') + pattern.replace('|', ', ') + ')' if pattern else ''))
        for name, r, mr, l, ml in funcs.get(path, []):
            short = re.sub(r'^[^ :]*\.(cpp|h):', '', name).replace('(anonymous namespace)::', '')
            short = re.sub(r'\(.*', '', short)
            # The pattern names whole function names (without their class).
            if pattern and bool(re.fullmatch(pattern, short.split('::')[-1])) == exclude:
                continue
            regions += r; missed_regions += mr; lines += l; missed_lines += ml
            if r and mr == r:
                never.append(short)
        # Lines never run, within the functions counted.
        spans = []
        for fpath, a, b, fname in ranges:
            if fpath != path:
                continue
            last = re.sub(r'\(.*', '', re.sub(r'^[^ :]*\.(cpp|h):', '', fname).replace('(anonymous namespace)::', ''))
            if not pattern or bool(re.fullmatch(pattern, last.split('::')[-1])) != exclude:
                spans.append((a, b))
        kept = []
        for a, b in gaps.get(path, []):
            lines_in = [n for n in range(a, b + 1) if any(x <= n <= y for x, y in spans)]
            for n in lines_in:
                if kept and kept[-1][1] == n - 1:
                    kept[-1] = (kept[-1][0], n)
                else:
                    kept.append((n, n))
        if kept:
            notes.append('%s: %s' % (path, ', '.join('%d' % a if a == b else '%d-%d' % (a, b) for a, b in kept)))
    with open(os.path.join(d, 'uncovered.txt'), 'w') as f:
        f.write('\n'.join(notes) + '\n')
    shown = ', '.join(never[:4]) + (' and %d more' % (len(never) - 4) if len(never) > 4 else '')
    table.append('| %s | %s | %s | %s | %s |' % (t, ', '.join(names), pct(missed_lines, lines),
                                                pct(missed_regions, regions), shown or '-'))
open(os.path.join(out, 'summary.md'), 'w').write('\n'.join(table) + '\n')
print('\n'.join(table))
EOF
echo "coverage of each target: $out/<name>/ (summary: $out/summary.md)"
