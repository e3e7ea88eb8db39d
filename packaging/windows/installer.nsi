; Installer of the Tavric Audio Firmware Update Tool: per user, no administrator rights.
; Built by packaging/windows/MakePackages.cmake, which passes VERSION, OUTFILE, LICENSE_FILE,
; ICON_FILE and the generated file lists INSTALL_FILES and UNINSTALL_FILES.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Tavric Firmware Update"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavricFirmwareUpdate"
!define WORK_FOLDER "$DOCUMENTS\Tavric Firmware Update"
!define DRIVERS_NOTE "The device's drivers are needed and are not included: install them before you update."

Name "Tavric Audio Firmware Update Tool ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tavric Firmware Update"
Icon "${ICON_FILE}"
UninstallIcon "${ICON_FILE}"
ShowInstDetails show

!include "MUI2.nsh"
!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_WELCOMEPAGE_TEXT "This installs the Tavric Audio Firmware Update Tool ${VERSION} for you alone; no administrator rights are needed.$\r$\n$\r$\n${DRIVERS_NOTE}$\r$\n$\r$\nThe Start-menu entry starts the tool in the folder $\"Tavric Firmware Update$\" in your Documents: put the update file (TR1.hex) there."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Install"
!include "${INSTALL_FILES}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The tool looks for the update file in its current folder: the Start-menu entry starts
  ; it in a folder of the user's own, which says what belongs there.
  CreateDirectory "${WORK_FOLDER}"
  FileOpen $0 "${WORK_FOLDER}\README.txt" w
  FileWrite $0 "Put the firmware update file (TR1.hex) in this folder, then start $\"${PRODUCT}$\" from the Start menu.$\r$\n"
  FileWrite $0 "${DRIVERS_NOTE}$\r$\n"
  FileClose $0
  SetOutPath "${WORK_FOLDER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tavric-update.exe" "" "$INSTDIR\tavric-update.exe" 0
  SetOutPath "$INSTDIR"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tavric Audio Firmware Update Tool"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tavric-update.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
!include "${UNINSTALL_FILES}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: whatever else the user put there stays.
  RMDir "$INSTDIR"
  ; The Documents folder holds the user's update files: it stays too.
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
