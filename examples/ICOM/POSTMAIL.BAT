@echo off
rem Icom runs this batch file after each call to pack the mail.
cd \ICOM
