; The Windows installer, vazivod-ovida-setup.exe, made by makensis (NSIS 3)
; from resources/installer/installer.cmake, which defines:
;   OUTFILE   the installer to write
;   VERSION   the product's version (x.y), VIVERSION the same as x.y.0.0
;   FILES     an include of File lines (the programs, the help pages)
;   UNFILES   an include of the matching Delete/RMDir lines
;   MAIN_EXE  the program the Start-menu entry starts: the tray program
; It installs for the current user alone, without administrator rights:
; the programs under %LOCALAPPDATA%\Programs, a Start-menu entry in the
; user's own menu, the uninstaller under HKCU. The user's settings (the
; program's own registry key) belong to the user and outlive an uninstall.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
; The name says "setup", so Windows would take it for an installer that
; wants administrator rights; the manifest's execution level above tells
; it otherwise, and makensis's warning about such names does not apply.
!pragma warning disable 9000
ManifestDPIAware true
SetCompressor /SOLID lzma

!define PRODUCT "Larkpen-Vazivod Ovida"
!define PUBLISHER "Larkpen"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define MAIN_CLASS "VazivodOvida"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vazivod Ovida"
; An update goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VIVERSION}"
VIFileVersion "${VIVERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${MAIN_EXE}"
!define MUI_FINISHPAGE_RUN_PARAMETERS "-show"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; A running tray program holds its files open (Windows refuses to replace or
; delete them) and would write the auto-run value again when it ends. A
; silent run gives up (exit code 2) rather than wait for someone.
!macro WaitForExit un
Function ${un}WaitForExit
  retry:
    FindWindow $0 "${MAIN_CLASS}" "${PRODUCT}"
    StrCmp $0 0 done
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} 正在运行. 请先在托盘菜单中选择 $\"退出$\", 然后重试." \
      /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
  done:
FunctionEnd
!macroend
!insertmacro WaitForExit ""
!insertmacro WaitForExit "un."

Function .onInit
  SetShellVarContext current
  Call WaitForExit
FunctionEnd

Function un.onInit
  SetShellVarContext current
  Call un.WaitForExit
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The working folder is the install folder, so the help pages are found
  ; beside the program.
  SetOutPath "$INSTDIR"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${MAIN_EXE}" "" "$INSTDIR\${MAIN_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${MAIN_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; Only the files this installer put there: the folder may hold the
  ; user's own files, and then it stays.
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The program writes this value itself when "start with Windows" is on;
  ; left behind, it would start a program that is gone at every log-on.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ; The settings (HKCU\Software\Quorvin\Larkpen\PellamSetting) stay: they
  ; are the user's, and a later install takes them up again.
SectionEnd
