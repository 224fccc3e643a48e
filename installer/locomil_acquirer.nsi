; The installer of ロコミル取得ソフト, built by scripts/release.sh with makensis:
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.19 -DCOPYRIGHT_YEAR=2026 -DSTAGE=<folder with the files>
;            -DOUTFILE=<setup.exe>
;            [-DSIGN_COMMAND=<command that signs the file given as %1>] installer/locomil_acquirer.nsi
;
; Per machine: the program goes to Program Files (the installer asks for administrator rights, as the
; program itself does). Per user: the Start-menu shortcut starts the program in the user's own data
; folder, %LOCALAPPDATA%\LocomilAcquirer, because the program opens config.json and error.log by
; relative name in its working folder, and Program Files is not writable for them. The uninstaller
; leaves the user's files there and the account key in the Credential Manager unless the user asks
; for them to go (the box on its components page, or /PURGE on a silent uninstall:
; `uninstall.exe /S /PURGE`).
;
; Start at sign-in: the installer's box shows the installing user's setting ("start_at_sign_in" in
; their config.json; ticked on a first install, when there is none) and changes it only when the
; user changes the box (/NOSTARTATSIGNIN on a silent install clears it). Turned on, the program
; registers its Task Scheduler task at its next start; turned off, the installer removes that
; user's task, as the Settings window does. The uninstaller removes every task of the program (one
; per user, named "LocomilAcquirer-" and the user's SID).
;
; The install folder is kept in the uninstall entry ("InstallLocation") and offered again by the
; next run.
;
; A running copy of the program is asked to quit before files are replaced or removed, as closing
; its main window would; if it has not ended after a while the user may retry or cancel.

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
; The running copy (app/running_copy_win.cpp): its mutex in the session's namespace and the mark on
; its main window.
!define RUNNING_COPY_MUTEX "Local\LocomilAcquirer.RunningCopy"
!define MAIN_WINDOW_MARK "LocomilAcquirer.MainWindow"
!define MAIN_WINDOW_CLASS "MainWindow"
; The program's Task Scheduler tasks (platform/sign_in_task.h).
!define TASK_PREFIX "LocomilAcquirer-"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "WinMessages.nsh"
!include "StrFunc.nsh"
${StrLoc}

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT_KEY}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
; NSIS's Japanese texts write this one button in half-width katakana.
UninstallButtonText "アンインストール(&U)"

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
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartFromShortcut
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\USER_GUIDE.ja.txt"
; The box opens the player's guide; NSIS would call it "Readme".
!define MUI_FINISHPAGE_SHOWREADME_TEXT "使い方を表示する"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
; The page holds one box, the deletion of the user's data: NSIS's subtitle speaks of features.
!define MUI_PAGE_HEADER_SUBTEXT "削除するものを選んでください。"
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Japanese"

Var DataFolder

; --- A running copy -------------------------------------------------------------------------------

; Asks the running copy of this user's session to quit, as its close box does, and waits for it to
; end (10 s); then offers retry or cancel (a silent run cancels). Defined twice: NSIS keeps the
; installer's and the uninstaller's functions apart by name.
!macro CLOSE_RUNNING_COPY un
Function ${un}CloseRunningCopy
  retry:
  ; SYNCHRONIZE: enough to see that the mutex exists; the handle is closed again at once, so that
  ; only the running copy holds it and it goes with that copy.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_COPY_MUTEX}") p .r0'
  ${If} $0 P= 0
    Return
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r0)'
  ; The main window is the one of that class that carries the program's mark.
  StrCpy $1 0
  ${Do}
    FindWindow $1 "${MAIN_WINDOW_CLASS}" "" "" $1
    ${If} $1 = 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetPropW(p r1, w "${MAIN_WINDOW_MARK}") p .r2'
  ${LoopUntil} $2 P<> 0
  ${If} $1 <> 0
    System::Call 'user32::PostMessageW(p r1, i ${WM_CLOSE}, p 0, p 0)'
  ${EndIf}
  ; Gone when the mutex is: it ends with the process.
  StrCpy $3 0
  ${Do}
    Sleep 250
    IntOp $3 $3 + 1
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_COPY_MUTEX}") p .r0'
    ${If} $0 P= 0
      Return
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${LoopUntil} $3 >= 40
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "${PRODUCT_NAME}が終了しませんでした。通知領域のアイコンを右クリックして「終了」を選んでから「再試行」を押してください。" \
    /SD IDCANCEL IDRETRY retry
  Abort
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_COPY ""
!insertmacro CLOSE_RUNNING_COPY "un."

Section "-Program"
  Call CloseRunningCopy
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

; --- The start at sign-in -------------------------------------------------------------------------

; The installing user's setting as this run found it: "1" on, "0" off, "" never chosen (no
; config.json, or one without the member: a first install, or a version before the setting), in
; which case the box keeps its default, ticked.
Var SignInWas
; config.json's text, "" when there is none and "-" when it cannot be edited safely here (not
; ASCII, too long): the program writes plain ASCII in its own form, and a file it did not write is
; left as it is.
Var ConfigText
; Where the member's value ("true" or "false") stands in $ConfigText, and its length; -1 without one.
Var SignInValueAt
Var SignInValueLength

Function ConfigFile
  SetShellVarContext current
  StrCpy $0 "$LOCALAPPDATA\${PRODUCT_KEY}\config.json"
  SetShellVarContext all
FunctionEnd

; Reads the setting into the variables above. A file that cannot be read here leaves the user's own
; task to tell whether it is on.
Function ReadSignInSetting
  StrCpy $SignInWas ""
  StrCpy $ConfigText ""
  StrCpy $SignInValueAt -1
  Call ConfigFile
  ${IfNot} ${FileExists} $0
    Return
  ${EndIf}
  StrCpy $1 "-"
  ClearErrors
  FileOpen $2 $0 r
  ${IfNot} ${Errors}
    StrCpy $1 ""
    ${Do}
      FileReadByte $2 $3
      ${If} ${Errors}
        ${Break}
      ${EndIf}
      ${If} $3 = 0
      ${OrIf} $3 > 127
      ${OrIf} $1 == "-"
        StrCpy $1 "-"
        ${Continue}
      ${EndIf}
      IntFmt $3 "%c" $3
      StrCpy $1 "$1$3"
      StrLen $4 $1
      ${IfThen} $4 > 900 ${|} StrCpy $1 "-" ${|}
    ${Loop}
    FileClose $2
  ${EndIf}
  StrCpy $ConfigText $1
  ${If} $ConfigText == "-"
    StrCpy $R0 "find"
    Call OwnSignInTask
    StrCpy $SignInWas $R1
    Return
  ${EndIf}
  ${StrLoc} $2 $ConfigText '"start_at_sign_in"' ">"
  ${If} $2 == ""
    Return
  ${EndIf}
  ; The value after the colon and any white space; compared by case, as JSON's literals are.
  IntOp $2 $2 + 18
  ${Do}
    StrCpy $3 $ConfigText 1 $2
    ${If} $3 == " "
    ${OrIf} $3 == "$\t"
    ${OrIf} $3 == "$\r"
    ${OrIf} $3 == "$\n"
    ${OrIf} $3 == ":"
      IntOp $2 $2 + 1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
  StrCpy $3 $ConfigText 4 $2
  StrCpy $4 $ConfigText 5 $2
  ${If} $3 S== "true"
    StrCpy $SignInWas 1
    StrCpy $SignInValueAt $2
    StrCpy $SignInValueLength 4
  ${ElseIf} $4 S== "false"
    StrCpy $SignInWas 0
    StrCpy $SignInValueAt $2
    StrCpy $SignInValueLength 5
  ${Else}
    ; Not a value the program would have written: the file is left alone.
    StrCpy $ConfigText "-"
    StrCpy $R0 "find"
    Call OwnSignInTask
    StrCpy $SignInWas $R1
  ${EndIf}
FunctionEnd

; The box itself; what it does is done by the hidden section after it, which also runs unticked.
Section "Windowsへのサインイン時に起動する" StartAtSignIn
SectionEnd

; Writes the box's state into config.json when the user changed it (or chose it for the first time:
; ticked, it makes the file), keeping the rest of the file; turned off, the user's task goes too,
; which the program would not remove at its next start.
Section "-ApplyStartAtSignIn"
  StrCpy $R2 "false"
  ${If} ${SectionIsSelected} ${StartAtSignIn}
    StrCpy $R2 "true"
  ${EndIf}
  ${If} $SignInWas == ""
    ${IfThen} $R2 == "false" ${|} Return ${|}
  ${ElseIf} $SignInWas == 1
    ${IfThen} $R2 == "true" ${|} Return ${|}
    StrCpy $R0 "delete"
    Call OwnSignInTask
  ${Else}
    ${IfThen} $R2 == "false" ${|} Return ${|}
  ${EndIf}
  ${IfThen} $ConfigText == "-" ${|} Return ${|}
  StrCpy $1 $ConfigText
  ${If} $SignInValueAt >= 0
    StrCpy $2 $1 $SignInValueAt
    IntOp $3 $SignInValueAt + $SignInValueLength
    StrCpy $4 $1 "" $3
    StrCpy $1 "$2$R2$4"
  ${ElseIf} $1 == ""
    StrCpy $1 '{$\r$\n    "start_at_sign_in": $R2$\r$\n}'
  ${Else}
    ; Before the closing brace, with a comma when the object holds members already.
    Call TrimEnd
    StrCpy $4 $1 1 -1
    ${IfThen} $4 != "}" ${|} Return ${|}
    StrCpy $1 $1 -1
    Call TrimEnd
    StrCpy $4 $1 1 -1
    ${If} $4 == "{"
      StrCpy $1 '$1$\r$\n    "start_at_sign_in": $R2$\r$\n}'
    ${Else}
      StrCpy $1 '$1,$\r$\n    "start_at_sign_in": $R2$\r$\n}'
    ${EndIf}
  ${EndIf}
  Call ConfigFile
  ClearErrors
  FileOpen $2 $0 w
  ${IfNot} ${Errors}
    FileWrite $2 $1
    FileClose $2
  ${EndIf}
SectionEnd

; $1 without the spaces, tabs and line ends at its end.
Function TrimEnd
  ${Do}
    StrCpy $4 $1 1 -1
    ${If} $4 == " "
    ${OrIf} $4 == "$\t"
    ${OrIf} $4 == "$\r"
    ${OrIf} $4 == "$\n"
      StrCpy $1 $1 -1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
FunctionEnd

; The installing user's own task ("LocomilAcquirer-" and their SID, as the program names it), through
; the Task Scheduler's COM interface (vtable slots as in taskschd.h). $R0 "find" or "delete"; $R1 is
; 1 when the task was there (and is now deleted), else 0.
Function OwnSignInTask
  StrCpy $R1 0
  StrCpy $4 ""
  System::Call 'kernel32::GetCurrentProcess() p .r2'
  System::Call 'advapi32::OpenProcessToken(p r2, i 8, *p .r0) i .r1'  ; TOKEN_QUERY
  ${If} $1 = 0
    Return
  ${EndIf}
  StrCpy $2 0
  System::Call 'advapi32::GetTokenInformation(p r0, i 1, p 0, i 0, *i .r2)'  ; TokenUser: its size
  ${If} $2 > 0
    System::Alloc $2
    Pop $3
    System::Call 'advapi32::GetTokenInformation(p r0, i 1, p r3, i r2, *i .r2) i .r1'
    ${If} $1 <> 0
      System::Call '*$3(p .r5)'  ; TOKEN_USER.User.Sid
      System::Call 'advapi32::ConvertSidToStringSidW(p r5, *p .r6) i .r1'
      ${If} $1 <> 0
        ; The text the pointer names ("*$6(w ...)" would read the text's first bytes as a pointer).
        System::Call 'kernel32::lstrcpynW(w .r4, p r6, i ${NSIS_MAX_STRLEN})'
        System::Call 'kernel32::LocalFree(p r6)'
      ${EndIf}
    ${EndIf}
    System::Free $3
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r0)'
  ${If} $4 == ""
    Return
  ${EndIf}
  StrCpy $4 "${TASK_PREFIX}$4"
  System::Call 'ole32::CoInitializeEx(p 0, i 2) i .r9'
  System::Call 'ole32::CoCreateInstance(g "{0f87369f-a4e5-4cfc-bd3e-73e6154572dd}", p 0, i 1, \
                g "{2faba4c7-4da9-4013-9697-20cc3fd40f85}", *p .r0) i .r1'
  ${If} $1 = 0
    System::Call '*(&i24 0) p .r2'  ; four empty VARIANTs, as in un.DeleteSignInTasks
    System::Call '$0->10(p r2, p r2, p r2, p r2) i .r1'  ; ITaskService::Connect
    System::Call 'oleaut32::SysAllocString(w "\") p .r3'
    System::Call '$0->7(p r3, *p .r5) i .r1'  ; ITaskService::GetFolder
    System::Call 'oleaut32::SysFreeString(p r3)'
    ${If} $1 = 0
      System::Call 'oleaut32::SysAllocString(w r4) p .r3'
      ${If} $R0 == "delete"
        System::Call '$5->15(p r3, i 0) i .r1'  ; ITaskFolder::DeleteTask
        ${IfThen} $1 = 0 ${|} StrCpy $R1 1 ${|}
      ${Else}
        System::Call '$5->13(p r3, *p .r6) i .r1'  ; ITaskFolder::GetTask
        ${If} $1 = 0
          StrCpy $R1 1
          System::Call '$6->2()'
        ${EndIf}
      ${EndIf}
      System::Call 'oleaut32::SysFreeString(p r3)'
      System::Call '$5->2()'
    ${EndIf}
    System::Free $2
    System::Call '$0->2()'
  ${EndIf}
  ${If} $9 = 0
  ${OrIf} $9 = 1
    System::Call 'ole32::CoUninitialize()'
  ${EndIf}
FunctionEnd

Function .onInit
  ; The box shows the installing user's setting; a silent install clears it with /NOSTARTATSIGNIN.
  Call ReadSignInSetting
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOSTARTATSIGNIN" $1
  ${If} $SignInWas == 0
  ${OrIfNot} ${Errors}
    SectionGetFlags ${StartAtSignIn} $1
    IntOp $1 $1 & ${SECTION_OFF}
    SectionSetFlags ${StartAtSignIn} $1
  ${EndIf}
FunctionEnd

; The finish page's "start now": through the shortcut, so that the program starts in the data folder.
Function StartFromShortcut
  SetShellVarContext all
  ExecShell "" "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
FunctionEnd

Section "-un.Program"
  Call un.CloseRunningCopy
  Call un.DeleteSignInTasks
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\THIRD_PARTY_NOTICES.txt"
  Delete "$INSTDIR\USER_GUIDE.ja.txt"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Off unless ticked (or /PURGE given): the user's data and stored key are theirs. It deletes what the
; box names, the program's own files in the installing user's data folder, and nothing else a user
; may have put there: the settings (config.json, and the temporary file of a save cut short), the
; history of runs and the unsent records (history.db, outbox.db, their -wal and -shm files and any
; copies set aside as damaged, all named after them), the game recordings, the error log with its
; older part, and the key in the Credential Manager. The folder goes when nothing else is left in it.
Section /o "un.このユーザーの設定・記録の履歴・未送信の記録・ゲームデータの記録・エラーログと、保存された取得キーも削除する" UnPurge
  SetShellVarContext current
  StrCpy $0 "$LOCALAPPDATA\${PRODUCT_KEY}"
  Delete "$0\config.json"
  Delete "$0\config.json.tmp"
  Delete "$0\history.db*"
  Delete "$0\outbox.db*"
  Delete "$0\recordings\*.gamerec"
  RMDir "$0\recordings"
  Delete "$0\error.log"
  Delete "$0\error.log.1"
  RMDir "$0"
  System::Call 'advapi32::CredDeleteW(w "${CREDENTIAL_TARGET}", i ${CRED_TYPE_GENERIC}, i 0) i .r0'
SectionEnd

; Removes every task of the program, whichever user's, through the Task Scheduler's COM interface
; (vtable slots as in taskschd.h). The root folder's tasks are listed by the scheduler; where it cannot
; count them (Wine), by the task store in System32\Tasks, where it keeps one file per task.
Function un.DeleteSignInTasks
  System::Call 'ole32::CoInitializeEx(p 0, i 2) i .r9'
  System::Call 'ole32::CoCreateInstance(g "{0f87369f-a4e5-4cfc-bd3e-73e6154572dd}", p 0, i 1, \
                g "{2faba4c7-4da9-4013-9697-20cc3fd40f85}", *p .r0) i .r1'
  ${If} $1 <> 0
    Return
  ${EndIf}
  ; VARIANTs go by value, which on x64 means the address of a copy: four empty ones (VT_EMPTY).
  System::Call '*(&i24 0) p .r2'
  System::Call '$0->10(p r2, p r2, p r2, p r2) i .r1'  ; ITaskService::Connect
  System::Call 'oleaut32::SysAllocString(w "\") p .r3'
  System::Call '$0->7(p r3, *p .r4) i .r1'  ; ITaskService::GetFolder
  System::Call 'oleaut32::SysFreeString(p r3)'
  ${If} $1 = 0
    StrCpy $5 0
    System::Call '$4->14(i 1, *p .r5) i .r1'  ; ITaskFolder::GetTasks, hidden ones too
    StrCpy $6 -1
    ${If} $1 = 0
      System::Call '$5->7(*i .r6) i .r1'  ; IRegisteredTaskCollection::get_Count
      ${IfThen} $1 <> 0 ${|} StrCpy $6 -1 ${|}
    ${EndIf}
    ${If} $6 >= 0
      ; From the last to the first, so that a deletion moves no task not yet seen.
      ${ForEach} $7 $6 1 - 1
        System::Call '*(&i2 3, &i6 0, i r7, &i12 0) p .r8'  ; VARIANT VT_I4
        System::Call '$5->8(p r8, *p .r3) i .r1'  ; get_Item
        System::Free $8
        ${If} $1 = 0
          System::Call '$3->7(*p .r8) i .r1'  ; IRegisteredTask::get_Name
          ${If} $1 = 0
            System::Call 'kernel32::lstrcpynW(w .r1, p r8, i ${NSIS_MAX_STRLEN})'  ; the BSTR's text
            StrCpy $1 $1 16
            ${If} $1 == "${TASK_PREFIX}"
              System::Call '$4->15(p r8, i 0)'  ; ITaskFolder::DeleteTask
            ${EndIf}
            System::Call 'oleaut32::SysFreeString(p r8)'
          ${EndIf}
          System::Call '$3->2()'
        ${EndIf}
      ${Next}
    ${Else}
      FindFirst $7 $8 "$SYSDIR\Tasks\${TASK_PREFIX}*"
      ${DoWhile} $8 != ""
        System::Call 'oleaut32::SysAllocString(w r8) p .r3'
        System::Call '$4->15(p r3, i 0)'  ; ITaskFolder::DeleteTask
        System::Call 'oleaut32::SysFreeString(p r3)'
        FindNext $7 $8
      ${Loop}
      FindClose $7
    ${EndIf}
    ${If} $5 P<> 0
      System::Call '$5->2()'
    ${EndIf}
    System::Call '$4->2()'
  ${EndIf}
  System::Free $2
  System::Call '$0->2()'
  ${If} $9 = 0
  ${OrIf} $9 = 1
    System::Call 'ole32::CoUninitialize()'
  ${EndIf}
FunctionEnd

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
