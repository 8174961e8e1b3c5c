@echo off
rem run-tests.cmd FOLDER ROM_FILE [OPTION...]
rem
rem The way earlier versions ran a folder of tests, kept for the scripts that
rem call it: it runs pralo-suite.exe (beside this script) on FOLDER and its
rem subfolders, with the assembler ..\..\velk.exe (or .com, .bat, .cmd) of
rem the working directory ROOT\x\y. Any OPTIONs (up to seven) go to
rem pralo-suite.exe before FOLDER: -j 4, --timeout 30, --junit report.xml.
rem Errorlevel as pralo-suite.exe's: 0 all passed, 1 a test failed, 2 a
rem set-up error. pralo-suite.exe itself needs no working directory of this
rem kind: see README.txt.
setlocal EnableExtensions DisableDelayedExpansion
if "%~1"=="" goto usage
if "%~2"=="" goto usage
set "velk="
for %%e in (com exe bat cmd) do if not defined velk if exist "..\..\velk.%%e" set "velk=..\..\velk.%%e"
if not defined velk (
  echo run-tests: no assembler ..\..\velk.exe: run this script in ROOT\x\y, with velk.exe in ROOT
  exit /b 2
)
"%~dp0pralo-suite.exe" --rom %2 --assembler "%velk%" %3 %4 %5 %6 %7 %8 %9 %1
exit /b %errorlevel%

:usage
echo Usage: run-tests.cmd FOLDER ROM_FILE [OPTION...]
echo Runs every *.asm below FOLDER with pralo-suite.exe; run it in ROOT\x\y, velk.exe in ROOT.
exit /b 2
