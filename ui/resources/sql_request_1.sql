-- filled in by the Unistream source
select 0 from TRANSFER  where transfer_id=%1
