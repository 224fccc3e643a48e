; The installer of ロコミル取得ソフト, built by scripts/release.sh with makensis:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.19 -DCOPYRIGHT_YEAR=2026 -DSTAGE=<folder with the files>
;            -DOUTFILE=<setup.exe>
;            [-DSIGN_COMMAND=<command that signs the file given as %1>] installer/locomil_acquirer.nsi
;
; Per machine: the program goes to Program Files (the installer asks for administrator rights, as the
; program itself does). Per user: the Start-menu shortcut starts the program in the user's own data
; folder, %LOCALAPPDATA%\LocomilAcquirer, because the program opens config.json and error.log by
; relative name in its working folder, and Program Files is not writable for them. The uninstaller
; leaves that folder and the account key in the Credential Manager unless the user asks for both to
; go (the box on its components page, or /PURGE on a silent uninstall: `uninstall.exe /S /PURGE`).

Unicode true
; A 64-bit installer for a 64-bit program: it installs into the 64-bit Program Files and registry
; view, and on 32-bit Windows it does not start at all.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef VERSION | STAGE | OUTFILE | COPYRIGHT_YEAR
  !error "VERSION, STAGE, OUTFILE and COPYRIGHT_YEAR must be defined (-D...)"
!endif

!define PRODUCT_NAME "ロコミル取得ソフト"
!define PRODUCT_KEY "LocomilAcquirer"
; Placeholder until the service's operator names the publisher to show in "Apps & features".
!define PUBLISHER "ロコミル"
!define EXE_NAME "locomil_acquirer.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_KEY}"
; The program's entry in the Credential Manager (platform/win32/credential_store_win.cpp).
!define CREDENTIAL_TARGET "LocomilAcquirer/AccountKey"
!define CRED_TYPE_GENERIC 1

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT_KEY}"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1041 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1041 "FileDescription" "${PRODUCT_NAME} セットアップ"
VIAddVersionKey /LANG=1041 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1041 "LegalCopyright" "Copyright © ${COPYRIGHT_YEAR} ${PUBLISHER}"

!ifdef SIGN_COMMAND
  ; The uninstaller is written out at build time so that it can be signed like the installer.
  !uninstfinalize '${SIGN_COMMAND}'
!endif

; Relative to this folder: makensis works in the script's folder.
!define MUI_ICON "../resources/program.ico"
!define MUI_UNICON "../resources/program.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartFromShortcut
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\USER_GUIDE.ja.txt"
; The box opens the player's guide; NSIS would call it "Readme".
!define MUI_FINISHPAGE_SHOWREADME_TEXT "使い方を表示する"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Japanese"

Var DataFolder

Section "-Program"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}/${EXE_NAME}"
  File "${STAGE}/THIRD_PARTY_NOTICES.txt"
  File "${STAGE}/USER_GUIDE.ja.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The installing user's data folder. The shortcut names it through %LOCALAPPDATA%, so that each
  ; user starts in their own; another account of the machine gets its folder by running the
  ; installer once itself.
  SetShellVarContext current
  StrCpy $DataFolder "$LOCALAPPDATA\${PRODUCT_KEY}"
  CreateDirectory "$DataFolder"
  SetShellVarContext all

  ; CreateShortcut takes the working folder from $OUTDIR; it is set here, unexpanded, without
  ; SetOutPath (which would try to create a folder of that literal name).
  StrCpy $OUTDIR "%LOCALAPPDATA%\${PRODUCT_KEY}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The finish page's "start now": through the shortcut, so that the program starts in the data folder.
Function StartFromShortcut
  SetShellVarContext all
  ExecShell "" "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
FunctionEnd

Section "-un.Program"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\THIRD_PARTY_NOTICES.txt"
  Delete "$INSTDIR\USER_GUIDE.ja.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Off unless ticked (or /PURGE given): the settings, the error log, the unsent records (outbox.db) and
; the stored key are the user's. The box names everything it deletes.
Section /o "un.設定ファイル・エラーログ・未送信の記録・保存された取得キーも削除する" UnPurge
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\${PRODUCT_KEY}"
  System::Call 'advapi32::CredDeleteW(w "${CREDENTIAL_TARGET}", i ${CRED_TYPE_GENERIC}, i 0) i .r0'
SectionEnd

Function un.onInit
  ; A silent uninstall removes the user's data and key only when asked with /PURGE.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    SectionGetFlags ${UnPurge} $1
    IntOp $1 $1 | ${SF_SELECTED}
    SectionSetFlags ${UnPurge} $1
  ${EndIf}
FunctionEnd
