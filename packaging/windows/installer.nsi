; The Windows installer of Varnelo Desktop Server: per user, no administrator
; rights. Built by the Windows build (cmake/windows_installer.cmake):
;   makensis -DVERSION=3.2.0 -DPROGRAM=<varnelo-desktop-server.exe>
;            -DSERVICE=<varnelo-service.exe> -DTHUMBNAILER=<varnelo-thumbnailer.exe>
;            -DICON=<ico> -DOUTFILE=<setup.exe> installer.nsi
; Silent: Setup.exe /S (add /AUTOSTART=1 to start at login);
; uninstall.exe /S. The uninstaller keeps the user's records and settings
; (%AppData%\VarneloDesktopServer); the thumbnail cache, only a copy of what
; is in the user's pictures, goes.

Unicode true
; A 64-bit stub: the program is 64-bit, and 64-bit-only systems exist.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Varnelo Desktop Server"
!define EXE "varnelo-desktop-server.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VarneloDesktopServer"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}.0"
VIAddVersionKey "LegalCopyright" "Varnelo"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; Per user, whatever the account may do.
  SetShellVarContext current
  ; /AUTOSTART=1 on a silent install ticks "Start at login".
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == "1"
    SectionSetFlags 1 ${SF_SELECTED}  ; the second section, "Start at login"
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  ; A running copy would hold its files.
  IfFileExists "$INSTDIR\${EXE}" 0 +2
    ExecWait '"$INSTDIR\${EXE}" --quit'
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  File "/oname=varnelo-service.exe" "${SERVICE}"
  ; The download history's thumbnails are made by it, found beside the program.
  File "/oname=varnelo-thumbnailer.exe" "${THUMBNAILER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The program writes app.log in its working folder: the user's data folder,
  ; beside the settings, never the program's own.
  CreateDirectory "$APPDATA\VarneloDesktopServer"
  SetOutPath "$APPDATA\VarneloDesktopServer"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  ; The running program opens its download history; else one starts in the
  ; tray with only the history.
  CreateShortCut "$SMPROGRAMS\Download History.lnk" "$INSTDIR\${EXE}" "--history" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Varnelo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Start at login" SecAutostart
  ; The program's own option writes the same value it would.
  ExecWait '"$INSTDIR\${EXE}" --autostart on'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ExecWait '"$INSTDIR\${EXE}" --quit'
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\Download History.lnk"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\varnelo-service.exe"
  Delete "$INSTDIR\varnelo-thumbnailer.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; Only if empty: whatever the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir /r "$LOCALAPPDATA\VarneloDesktopServer\Thumbnails"
  ; $APPDATA\VarneloDesktopServer (records, settings, log) stays.
SectionEnd
