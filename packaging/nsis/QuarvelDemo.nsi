; A small demonstration product whose setup runs Lumedrin, as a product's own
; setup would: it installs Lumedrin.exe, the registration tool mwregsvr.exe and
; a library file, writes the library folder to the product's key, and then runs
; Lumedrin (register the newest library) and Lumedrin /u (retire the older ones),
; each in the install folder, so that its log lands there, and each with /status,
; so that its exit status says how it went. A register run that fails, or a
; Lumedrin.exe that cannot start, fails the setup, which first puts back what
; an earlier version had there (its files, its setting) and removes what it
; installed: Abort alone would leave it all in place. A retire run that fails
; keeps the product, whose new library is registered by then, and says what
; failed. A retire run that leaves an older library to the next restart (3010)
; asks for a restart, and a silent setup then ends with 3010 itself.
;
; Built by build.sh (makensis -D...):
;   Arch      x86 or x64, the architecture of the Lumedrin.exe it installs
;   Library   the library file's name, Vellicor_<version>.dll
;   Files     the folder that holds Lumedrin.exe, mwregsvr.exe and the library
;   OutFile   the setup to write
; Run silently with /S; /D=C:\some folder sets the install folder (unquoted, and
; last on the command line). The uninstaller asks the registration tool to
; unregister the installed library, then removes the product and the log; a
; caller that waits for it starts it with _?=<install folder>.

Unicode true
!include LogicLib.nsh

; Lumedrin registers the newest library by its last-write time and retires
; every other. NSIS by default gives an installed file the time it had when
; the setup was built, so an earlier version's library could be newer than
; this one, and the retire run would delete this one. Off: each installed file
; gets the time it is written, which is later than any earlier version's.
SetDateSave off

!if ${Arch} == x64
  ; The 64-bit Lumedrin.exe reads the 64-bit registry view and belongs in the
  ; 64-bit Program Files: a 64-bit setup, with SetRegView 64 as a 32-bit setup
  ; installing it would need.
  Target amd64-unicode
  !define ProgramFilesFolder "$PROGRAMFILES64"
!else
  !define ProgramFilesFolder "$PROGRAMFILES"
!endif

!define ProductKey "SOFTWARE\Corvanta\Quarvel\1\EvalApp"

Name "Quarvel EvalApp (demonstration)"
OutFile "${OutFile}"
InstallDir "${ProgramFilesFolder}\Corvanta\Quarvel"
RequestExecutionLevel admin

Function .onInit
  !if ${Arch} == x64
    SetRegView 64
  !endif
FunctionEnd

Function un.onInit
  !if ${Arch} == x64
    SetRegView 64
  !endif
FunctionEnd

; Everything the setup put in place; folders only when empty, since an older
; library or Lumedrin's log may be there.
!macro RemoveProduct
  Delete "$INSTDIR\Lumedrin.exe"
  Delete "$INSTDIR\CurveFit\mwregsvr.exe"
  Delete "$INSTDIR\CurveFit\${Library}"
  DeleteRegValue HKLM "${ProductKey}" "CurveFitDir"
  DeleteRegKey /ifempty HKLM "${ProductKey}"
  RMDir "$INSTDIR\CurveFit"
!macroend

; An upgrade replaces files that the earlier version owns: its tool, its
; Lumedrin.exe, its uninstaller. Each is set aside under a name of its own
; before the new one is written, so that a register run that fails can put
; the earlier version back as it was; once the run ended well they go.
!macro SetEarlierAside Path
  Delete "${Path}.earlier"
  Rename "${Path}" "${Path}.earlier"
!macroend
!macro PutEarlierBack Path
  Delete "${Path}"
  Rename "${Path}.earlier" "${Path}"
!macroend
!macro ForEachReplacedFile Macro
  !insertmacro ${Macro} "$INSTDIR\CurveFit\mwregsvr.exe"
  !insertmacro ${Macro} "$INSTDIR\CurveFit\${Library}"
  !insertmacro ${Macro} "$INSTDIR\Lumedrin.exe"
  !insertmacro ${Macro} "$INSTDIR\Uninstall.exe"
!macroend
!macro DeleteSetAside Path
  Delete "${Path}.earlier"
!macroend

; A silent setup shows nothing: the text goes to the standard error that its
; caller gave it, if any. GetStdHandle returns no handle when there is none,
; and FileWrite on no handle writes nothing.
!macro WriteToStandardError Text
  System::Call 'kernel32::GetStdHandle(i -12) p.r2'
  FileWrite $2 "${Text}$\r$\n"
!macroend

; Runs Lumedrin with the given arguments in the install folder (nsExec
; starts a program in the current folder, which SetOutPath sets), and puts how
; it ended in $0: its exit status, or "error" when it could not be started.
; nsExec starts it without a console window (ExecWait would open one for a
; console program, even in a silent setup), and ExecToLog puts each line that
; /tee writes on standard output into the setup's details.
!macro RunLumedrin Arguments
  SetOutPath "$INSTDIR"
  nsExec::ExecToLog '"$INSTDIR\Lumedrin.exe" ${Arguments} /tee'
  Pop $0
!macroend

Section
  ; What an earlier version left, for a register run that fails.
  ReadRegStr $3 HKLM "${ProductKey}" "CurveFitDir"
  !insertmacro ForEachReplacedFile SetEarlierAside
  SetOutPath "$INSTDIR\CurveFit"
  File "${Files}/mwregsvr.exe"
  File "${Files}/${Library}"
  ; Without a trailing backslash: Lumedrin appends one.
  WriteRegStr HKLM "${ProductKey}" "CurveFitDir" "$INSTDIR\CurveFit"
  SetOutPath "$INSTDIR"
  File "${Files}/Lumedrin.exe"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The register run: the newest library is not registered unless it ends
  ; with 0, so anything else fails the setup. The earlier version's library
  ; is still registered then (only the retire run unregisters it): its
  ; files and setting go back, and only what this setup added goes.
  !insertmacro RunLumedrin "/status"
  ${If} $0 != 0
    !insertmacro RemoveProduct
    !insertmacro ForEachReplacedFile PutEarlierBack
    ${If} $3 != ""
      WriteRegStr HKLM "${ProductKey}" "CurveFitDir" $3
    ${EndIf}
    RMDir "$INSTDIR"
    StrCpy $1 "Lumedrin /status failed ($0): the curve-fitting library is not registered; setup removed what it installed"
    !insertmacro WriteToStandardError $1
    Abort $1
  ${EndIf}
  !insertmacro ForEachReplacedFile DeleteSetAside

  ; The retire run, only once the newest library is registered. By now the
  ; tool has unregistered the older libraries, so removing the product would
  ; leave a registration that names a deleted file: a failure (an older
  ; library or the runtime folder left, a tool that failed) keeps the
  ; product, and the setup says what failed. 3010: an older library goes at
  ; the next restart.
  !insertmacro RunLumedrin "/u /status"
  ${If} $0 == 3010
    SetRebootFlag true
  ${ElseIf} $0 != 0
    StrCpy $1 "Lumedrin /u /status failed ($0): older curve-fitting libraries may remain (see $INSTDIR\Lumedrin.log); the new library is registered and the product installed"
    DetailPrint $1
    !insertmacro WriteToStandardError $1
  ${EndIf}
SectionEnd

; A silent setup shows no restart prompt: its exit status tells its caller,
; as Windows Installer's does.
Function .onInstSuccess
  IfRebootFlag 0 +2
    SetErrorLevel 3010
FunctionEnd

; Removal first asks the runtime's registration tool to unregister the
; installed library, while it is still there. NSIS's UnRegDLL would call the
; library's own DllUnregisterServer; this library is registered through the
; tool, and Lumedrin /u only retires libraries older than the newest, so the
; uninstaller makes the call that the retire run makes for an older one: the
; tool, started in its own folder, with /u and the library's path. A failure
; is said, and the removal goes on: a product that cannot be removed helps no
; one. The log is Lumedrin's, not the setup's, but it is the one thing that
; would keep the folder. Run in place (_?=), the uninstaller cannot delete
; itself: it and the folder go at the next restart.
Section Uninstall
  SetOutPath "$INSTDIR\CurveFit"
  nsExec::ExecToLog '"$INSTDIR\CurveFit\mwregsvr.exe" /u "$INSTDIR\CurveFit\${Library}"'
  Pop $0
  ${If} $0 != 0
    StrCpy $1 "mwregsvr.exe /u failed ($0): the curve-fitting library may still be registered"
    DetailPrint $1
    !insertmacro WriteToStandardError $1
  ${EndIf}
  ; Out of the library folder, which Windows will not remove while it is the
  ; current folder of a process.
  SetOutPath "$TEMP"
  !insertmacro RemoveProduct
  ; Under Wine a program that has just ended keeps its image mapped a moment
  ; longer, so the tool's folder may not be removable yet; it then goes at the
  ; next restart, as the uninstaller does.
  RMDir /REBOOTOK "$INSTDIR\CurveFit"
  Delete "$INSTDIR\Lumedrin.log"
  Delete /REBOOTOK "$INSTDIR\Uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
SectionEnd
