; A small demonstration product whose setup runs Lumedrin, as a product's own
; setup would: it installs Lumedrin.exe, the registration tool mwregsvr.exe and
; a library file, writes the library folder to the product's key, and then runs
; Lumedrin (register the newest library) and Lumedrin /u (retire the older ones),
; each in the install folder, so that its log lands there, and each with /status,
; so that its exit status says how it went. A run that fails, or a Lumedrin.exe
; that cannot start, fails the setup, which first removes what it installed:
; Abort alone would leave it all in place. A retire run that leaves an older
; library to the next restart (3010) asks for a restart, and a silent setup then
; ends with 3010 itself.
;
; Built by build.sh (makensis -D...):
;   Arch      x86 or x64, the architecture of the Lumedrin.exe it installs
;   Library   the library file's name, Vellicor_<version>.dll
;   Files     the folder that holds Lumedrin.exe, mwregsvr.exe and the library
;   OutFile   the setup to write
; Run silently with /S; /D=C:\some folder sets the install folder (unquoted, and
; last on the command line). The uninstaller removes the product and the log;
; a caller that waits for it starts it with _?=<install folder>.

Unicode true
!include LogicLib.nsh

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

; Runs Lumedrin with the given arguments in the install folder, and fails the
; setup when it cannot start (the error flag; the exit code is then empty) or
; ends with a status other than 0. AtRestart "allowed": 3010 (files deleted at
; the next restart) sets the reboot flag instead.
!macro RunLumedrin Arguments AtRestart
  SetOutPath "$INSTDIR"
  ClearErrors
  ExecWait '"$INSTDIR\Lumedrin.exe" ${Arguments}' $0
  ${If} ${Errors}
    StrCpy $0 "not started"
  !if "${AtRestart}" == allowed
  ${ElseIf} $0 = 3010
    SetRebootFlag true
    StrCpy $0 0
  !endif
  ${EndIf}
  ${If} $0 != 0
    !insertmacro RemoveProduct
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    StrCpy $1 "Lumedrin ${Arguments} failed ($0): the curve-fitting library is not registered; setup removed what it installed"
    ; A silent setup shows nothing: the text goes to the standard error its
    ; caller gave it, if any (FileWrite does nothing without one).
    System::Call 'kernel32::GetStdHandle(i -12) p.r2'
    FileWrite $2 "$1$\r$\n"
    Abort $1
  ${EndIf}
!macroend

Section
  SetOutPath "$INSTDIR\CurveFit"
  File "${Files}/mwregsvr.exe"
  File "${Files}/${Library}"
  ; Without a trailing backslash: Lumedrin appends one.
  WriteRegStr HKLM "${ProductKey}" "CurveFitDir" "$INSTDIR\CurveFit"
  SetOutPath "$INSTDIR"
  File "${Files}/Lumedrin.exe"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ; /u only once the newest library is registered.
  !insertmacro RunLumedrin "/status" ""
  !insertmacro RunLumedrin "/u /status" allowed
SectionEnd

; A silent setup shows no restart prompt: its exit status tells its caller,
; as Windows Installer's does.
Function .onInstSuccess
  IfRebootFlag 0 +2
    SetErrorLevel 3010
FunctionEnd

; Removal runs no Lumedrin: the library files go with the product. The log is
; Lumedrin's, not the setup's, but it is the one thing that would keep the
; folder. Run in place (_?=), the uninstaller cannot delete itself: it and the
; folder go at the next restart.
Section Uninstall
  !insertmacro RemoveProduct
  Delete "$INSTDIR\Lumedrin.log"
  Delete /REBOOTOK "$INSTDIR\Uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
SectionEnd
